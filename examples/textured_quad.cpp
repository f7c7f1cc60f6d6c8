// A texture read from inside a ZIP archive, drawn over the whole window and
// saved as a screenshot.
//
//   textured_quad ARCHIVE.zip IMAGE SCREENSHOT.png
//
// IMAGE is a name inside the archive ("images/checker.bmp"); its extension
// picks the decoder (bmp, tga, dds, jpg, jpeg, png). The program draws one
// frame, writes it to SCREENSHOT (a PNG for a .png name, else a 24-bit TGA)
// and ends: status 0 when every step worked.

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>

#include <driftglow/core/status.h>
#include <driftglow/resource/zip_file_system.h>
#include <driftglow/texture/loader_registry.h>
#include <driftglow/texture/screenshot.h>

using namespace driftglow;

namespace {

const char* imageName;
const char* screenshotName;
unsigned texture;

void display()
{
    glClear(GL_COLOR_BUFFER_BIT);

    // One quad from corner to corner of the window. BMP, TGA, JPEG and PNG
    // textures keep the image's bottom row at t = 0, so the picture stands
    // upright. DDS textures keep the file's row order (its first row at
    // t = 0): a DDS file written top row first, as most tools write them,
    // comes out upside down.
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();

    // saveScreenshot reads the front buffer, where this window draws.
    glFinish();
    if (!saveScreenshot(screenshotName)) {
        std::fprintf(stderr, "Cannot write %s\n", screenshotName);
        std::exit(1);
    }
    std::printf("Drew %s, saved %s\n", imageName, screenshotName);
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    glutInit(&argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE.zip IMAGE SCREENSHOT.png|SCREENSHOT.tga\n", argv[0]);
        return 2;
    }
    imageName = argv[2];
    screenshotName = argv[3];

    // Textures need a current GL context, which the window brings. It is
    // single-buffered, so the frame lands where the screenshot reads it.
    glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE);
    glutInitWindowSize(256, 256);
    glutCreateWindow("Driftglow textured quad");

    // From now on every file lookup tries the disk first, then the archive.
    // The lookup owns the source: it is never deleted.
    if (!addZipSource(argv[1])) {
        std::fprintf(stderr, "Cannot read the archive %s\n", argv[1]);
        return 1;
    }

    // A new texture object, bound and ready to draw; 0 when the file is
    // missing or does not decode (the loader registry prints why), or when
    // the driver cannot take its compressed format. A DDS file's compressed
    // levels need GL entry points beyond OpenGL 1.1: the upload fetches
    // them itself, so no extension set-up comes first. The name
    // is ours: glDeleteTextures(1, &texture) when done with it.
    texture = createTexture2DFromFile(false, imageName);
    if (texture == 0) {
        // What went wrong, for the program to act on: NotFound, Refused
        // (with the reader's reason), UploadRefused, ...
        const LoadResult result = lastLoadResult();
        std::fprintf(stderr, "textured_quad: %s: %s%s%s\n", imageName, loadStatusName(result.status),
                     result.reason.empty() ? "" : ": ", result.reason.c_str());
        return 1;
    }

    // The first display callback draws, saves and ends the program.
    glutDisplayFunc(display);
    glutMainLoop();
    return 0;
}
