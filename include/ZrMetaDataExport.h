/*
 * Supplies the marker that exports a class's symbols.
 */
#ifndef ZR_METADATA_EXPORT_H
#define ZR_METADATA_EXPORT_H

/* Overrides -fvisibility=hidden; GCC and Clang attribute syntax. */
#define ZRMETADATA_EXPORT __attribute__((visibility("default")))

#endif
