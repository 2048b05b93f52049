#pragma once
// Clang thread-safety annotations. Under clang with -Wthread-safety the compiler checks that guarded
// members are touched only with their lock held and that locks are taken and released in pairs;
// other compilers see nothing.
//
//   WF_CAPABILITY(name)          a class that is a lock ("mutex")
//   WF_SCOPED_CAPABILITY         a class that holds a lock for its lifetime (RAII)
//   WF_GUARDED_BY(lock)          the member is read and written only with lock held
//   WF_PT_GUARDED_BY(lock)       what the pointer member points at is guarded by lock
//   WF_REQUIRES(...)             the caller holds the locks named
//   WF_EXCLUDES(...)             the caller must not hold them (the function takes them)
//   WF_ACQUIRE(...)              the function takes the locks and returns holding them
//   WF_RELEASE(...)              the function releases locks the caller held
//   WF_TRY_ACQUIRE(result, ...)  the function takes the locks when it returns result
//   WF_ASSERT_CAPABILITY(lock)   the function checks at run time that lock is held
//   WF_RETURN_CAPABILITY(lock)   the function returns (a reference to) lock
//   WF_NO_THREAD_SAFETY_ANALYSIS the function is not checked (say why beside it)

#if defined(__clang__)
#define WF_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define WF_THREAD_ANNOTATION_(x)
#endif

#define WF_CAPABILITY(name) WF_THREAD_ANNOTATION_(capability(name))
#define WF_SCOPED_CAPABILITY WF_THREAD_ANNOTATION_(scoped_lockable)
#define WF_GUARDED_BY(x) WF_THREAD_ANNOTATION_(guarded_by(x))
#define WF_PT_GUARDED_BY(x) WF_THREAD_ANNOTATION_(pt_guarded_by(x))
#define WF_REQUIRES(...) WF_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define WF_EXCLUDES(...) WF_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define WF_ACQUIRE(...) WF_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define WF_RELEASE(...) WF_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define WF_TRY_ACQUIRE(...) WF_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define WF_ASSERT_CAPABILITY(x) WF_THREAD_ANNOTATION_(assert_capability(x))
#define WF_RETURN_CAPABILITY(x) WF_THREAD_ANNOTATION_(lock_returned(x))
#define WF_NO_THREAD_SAFETY_ANALYSIS WF_THREAD_ANNOTATION_(no_thread_safety_analysis)
