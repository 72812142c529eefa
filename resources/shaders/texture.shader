#stage vertex
uniform mat4 _LocalToClipMatrix;
in vec3 _Pos;
in vec2 _TexCoord0;
out vec2 v_TexCoord;
void main()
{
    gl_Position = _LocalToClipMatrix * vec4(_Pos, 1.0);
#ifdef _D3D_BACKEND
    v_TexCoord = _TexCoord0;
#else
    v_TexCoord = vec2(_TexCoord0.x, 1.0 - _TexCoord0.y);
#endif
}
#stage fragment
#include "include/unlit_fragment.h"
