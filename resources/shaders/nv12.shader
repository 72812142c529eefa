#stage vertex
in vec3 _Pos;
void main()
{
    gl_Position = vec4(_Pos.xy, 0.0, 1.0);
}
#stage fragment
// Packs the composed picture into NV12: the target is W/4 x 3H/2 RGBA texels, the
// first H rows four luma bytes each, the last H/2 rows two interleaved UV pairs.
// BT.601 limited range, the matrix the encoder side expects.
uniform sampler2D _MainTex;
out vec4 _FragColor;

float luma(vec3 c)
{
    return (66.0 * c.r + 129.0 * c.g + 25.0 * c.b) / 256.0 + 16.0 / 255.0;
}

vec2 chroma(vec3 c)
{
    return vec2((-38.0 * c.r - 74.0 * c.g + 112.0 * c.b) / 256.0 + 128.0 / 255.0,
                (112.0 * c.r - 94.0 * c.g - 18.0 * c.b) / 256.0 + 128.0 / 255.0);
}

vec3 texelAt(int x, int y, ivec2 size)
{
    return texelFetch(_MainTex, ivec2(min(x, size.x - 1), y), 0).rgb;
}

void main()
{
    ivec2 size = textureSize(_MainTex, 0);
    int X = int(gl_FragCoord.x);
    int Y0 = int(gl_FragCoord.y);
    if (Y0 < size.y) {
        _FragColor = vec4(luma(texelAt(4 * X, Y0, size)), luma(texelAt(4 * X + 1, Y0, size)),
                          luma(texelAt(4 * X + 2, Y0, size)), luma(texelAt(4 * X + 3, Y0, size)));
        return;
    }
    int y = 2 * (Y0 - size.y);
    // the mean of each 2x2 block, whatever filter the picture's texture has
    vec3 a = (texelAt(4 * X, y, size) + texelAt(4 * X + 1, y, size) + texelAt(4 * X, y + 1, size)
              + texelAt(4 * X + 1, y + 1, size)) * 0.25;
    vec3 b = (texelAt(4 * X + 2, y, size) + texelAt(4 * X + 3, y, size) + texelAt(4 * X + 2, y + 1, size)
              + texelAt(4 * X + 3, y + 1, size)) * 0.25;
    _FragColor = vec4(chroma(a), chroma(b));
}
