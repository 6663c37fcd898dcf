// Reads out of a file mapping that another process may shrink: reading a
// page past the file's new end raises SIGBUS. A guarded copy turns it into a
// failed copy; inside a watched call (an entry point of the read family) the
// vanished pages of a reader's mapping are replaced by zero pages and the
// call learns that its file was lost, so lookups, status words and header
// fields end with the routine's error instead of the program. The handler is
// installed once, on the first guarded copy or watched call; a SIGBUS outside
// both goes on to the handler the program had installed (or its default).
#pragma once

#include <type_traits>

namespace sfkit::container {

// Runs fn(ctx): true, or false when a page it read was no longer backed by
// its file (what the copy wrote before that is left as it is).
bool guarded(void (*fn)(void *), void *ctx);

template <class F> bool guarded(F &&f) {
    using Fn = std::remove_reference_t<F>;
    return guarded([](void *p) { (*static_cast<Fn *>(p))(); }, static_cast<void *>(&f));
}

// One call of an entry point that reads through readers' mappings, for as
// long as it lives on this thread. Calls nest: an inner call's loss is the
// outer call's loss too.
class MappingWatch {
  public:
    MappingWatch();
    ~MappingWatch();
    MappingWatch(const MappingWatch &) = delete;
    MappingWatch &operator=(const MappingWatch &) = delete;
    // Whether the call read a page that its file no longer has (now, or in
    // an earlier call that left the mapping marked lost).
    bool lost() const;

  private:
    bool outer_lost_;
};

// Tells the watched call on this thread that it reads a mapping whose file
// was cut short earlier: what it reads there is no longer the file.
void note_lost();

} // namespace sfkit::container
