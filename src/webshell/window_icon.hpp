#pragma once
// The window icon's pixels, generated from manifest/icons/icon-32.rgba when the build is configured.
namespace webshell {
extern const unsigned char kWindowIconRgba[];
}
