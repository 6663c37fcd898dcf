/* Visibility and linkage of the public entry points of libsfkit. */
#ifndef SFKIT_EXPORT_H
#define SFKIT_EXPORT_H

#if defined(__GNUC__)
#define SFKIT_API __attribute__((visibility("default")))
#else
#define SFKIT_API
#endif

#ifdef __cplusplus
#define SFKIT_BEGIN_DECLS extern "C" {
#define SFKIT_END_DECLS }
#else
#define SFKIT_BEGIN_DECLS
#define SFKIT_END_DECLS
#endif

#endif
