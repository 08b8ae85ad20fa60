#pragma once

// The attributes of Clang's thread-safety analysis (-Wthread-safety), which checks at compile time
// that each member marked GUARDED_BY is used only with its lock held and each function marked
// REQUIRES is called only so. Other compilers see nothing.

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from their construction to their destruction.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
// A member used only with the lock held.
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
// A function called only with the locks held, or only without them.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the locks, one that lets go of them, and one that takes them when it
// returns its first argument: TRY_ACQUIRE(true).
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
