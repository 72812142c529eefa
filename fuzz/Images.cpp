// Image files as the image source and the live cover read them: the first byte
// picks the name's extension (the decoder is chosen by content, the name only
// hints), the rest is the file.
#include "FuzzSupport.h"

#include "platform/graphics/Texture.h"

#include <QImage>

namespace {

const char *const kNames[] = {"picture.png", "picture.jpg", "picture.bmp", "picture.gif", "picture.svg",
                              "picture", "picture.webp", "picture.ico"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzz::init(argc, argv, fuzz::App::Gui);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const QString path = fuzz::scratch() + QLatin1Char('/')
        + QLatin1String(kNames[in.byte() % (sizeof(kNames) / sizeof(kNames[0]))]);
    fuzz::writeFile(path, in.rest());
    // the image source's decode, at the renderer's largest texture
    Graphics::Texture2D::decodeFile(path, 4096);
    return 0;
}
