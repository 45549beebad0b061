#pragma once
// The picture module's entry points, looked up by name once it is loaded.
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The picture's EXIF orientation, 1 (upright) when it has none or cannot be read.
int qv_pictures_orientation(const char* path);
typedef int (*qv_pictures_orientation_fn)(const char* path);

// Writes `source` upright as an 8-bit RGB PNG to `target`: 1 when written; 0 otherwise, with the
// reason in `error` (cut to `error_size`, NUL-terminated).
int qv_pictures_upright_png(const char* source, const char* target, char* error, size_t error_size);
typedef int (*qv_pictures_upright_png_fn)(const char* source, const char* target, char* error,
                                          size_t error_size);

#ifdef __cplusplus
}
#endif
