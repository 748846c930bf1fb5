// The C library's private fields of a pthread mutex: the futex word that a
// wait on several objects sleeps on, and the owner's thread id. Read only
// here. Written against glibc 2.36; the layout of pthread_mutex_t is part
// of glibc's ABI, and the build refuses another C library or a layout that
// differs.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>

#if !defined(__GLIBC__) || __GLIBC__ != 2 || __GLIBC_MINOR__ < 36
#error "SYSK reads glibc's pthread_mutex_t fields: written against glibc 2.36"
#endif

namespace sysk::libc {

static_assert(sizeof(pthread_mutex_t) == 40);
static_assert(offsetof(pthread_mutex_t, __data.__lock) == 0);
static_assert(offsetof(pthread_mutex_t, __data.__owner) == 8);

// The mutex's futex word. For a robust mutex: the owner's thread id
// (FUTEX_TID_MASK) with FUTEX_WAITERS and FUTEX_OWNER_DIED; 0 when free.
inline int* mutex_lock_word(pthread_mutex_t* m) noexcept { return &m->__data.__lock; }

// The thread id of the mutex's owner as the C library keeps it (0: free).
inline pid_t mutex_owner(const pthread_mutex_t* m) noexcept {
  return __atomic_load_n(&m->__data.__owner, __ATOMIC_RELAXED);
}

}  // namespace sysk::libc
