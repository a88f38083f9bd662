/*
 * Marks host classes for export by giving their symbols default visibility.
 */
#ifndef ZR_HOST_EXPORT_H
#define ZR_HOST_EXPORT_H

#if defined(ZRHOST_BUILDING)
#define ZRHOST_EXPORT __attribute__((visibility("default")))
#else
#define ZRHOST_EXPORT __attribute__((visibility("default")))
#endif

#endif
