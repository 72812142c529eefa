/* Draws each fragment in the texture's own colour, without lighting or tint. */
uniform sampler2D _MainTex;
in vec2 v_TexCoord;
out vec4 _FragColor;
void main()
{
    _FragColor = texture(_MainTex, v_TexCoord);
}
