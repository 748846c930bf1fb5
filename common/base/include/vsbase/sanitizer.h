// Which sanitizer the build runs under, the same with g++ and clang (g++
// defines __SANITIZE_*__, clang answers __has_feature).
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VS_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VS_THREAD_SANITIZER 1
#endif
#endif
