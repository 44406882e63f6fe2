// The fault point of the test builds (slzpack_faulty, slz_faulty): every
// host call that touches the file system passes it, and so does every
// allocation, so that a test can make the Nth of them fail or end the
// process there, and see what the run leaves. In every other build it is
// nothing: fault_point() is a constant false and no code of it is built.
//
// SLZPACK_FAULT chooses what it does:
//   count:FILE       at exit, write "calls C\nallocations A\n" to FILE
//   trace:FILE       the same, and each host call's number and name to
//                    FILE.trace
//   fail:N:eio       the Nth host call fails with an I/O error; also
//   fail:N:enospc    a full disk,
//   fail:N:eacces    permission denied
//   fail:N:nomem     the Nth allocation throws std::bad_alloc
//   fail:N:eof       the Nth host call, when it is a read that tells the
//                    end of a file from an error, finds the end of the file
//                    (a file cut short under the run); other calls go on
//   kill:N           the process ends at the Nth host call, as a kill
//                    would end it: nothing flushed, nothing cleaned up
// Calls and allocations are counted from 1. While it is set the host
// reports one CPU, so that the modes start no threads and the Nth call is
// the same call in every run.
#pragma once

#ifdef SLZPACK_FAULT_POINT

// Counts one host call, `call` naming it; true when it is to fail, with
// errno set to the chosen error. The caller then does what its host call
// does on failure.
bool fault_point(const char* call);

// fault_point for a read that tells the end of a file from an error.
enum class FaultRead { Normal, Fail, End };
FaultRead fault_point_read(const char* call);

// True when SLZPACK_FAULT is set.
bool fault_point_active();

#else

constexpr bool fault_point(const char*) { return false; }
enum class FaultRead { Normal, Fail, End };
constexpr FaultRead fault_point_read(const char*) { return FaultRead::Normal; }
constexpr bool fault_point_active() { return false; }

#endif
