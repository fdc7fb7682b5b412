#pragma once
// The interpreter's value handle without the interpreter's headers, so that
// widely included headers can name SCM and declare conversions cheaply.
// (libguile declares SCM as a pointer to this same incomplete struct.)

struct scm_unused_struct;
typedef struct scm_unused_struct* SCM;

namespace PN {

// FromSCM<T> is FromSCMHelper<T>::Impl(value, position, caller); a type adds
// its conversion from Scheme by specialising the helper (GuileUtils/Conversions.h).
template <typename T, typename Enable = void>
struct FromSCMHelper;

} // namespace PN
