#stage vertex
uniform mat4 _LocalToClipMatrix;
in vec3 _Pos;
in vec4 _VertexColor;
out vec4 v_Color;
void main()
{
    gl_Position = _LocalToClipMatrix * vec4(_Pos, 1.0);
    v_Color = _VertexColor;
}
#stage fragment
in vec4 v_Color;
out vec4 _FragColor;
void main()
{
    _FragColor = v_Color;
}
