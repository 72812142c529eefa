#stage vertex
uniform mat4 _LocalToClipMatrix;
in vec3 _Pos;
void main()
{
    gl_Position = _LocalToClipMatrix * vec4(_Pos, 1.0);
}
#stage fragment
uniform vec4 _Color;
out vec4 _FragColor;
void main()
{
    _FragColor = _Color;
}
