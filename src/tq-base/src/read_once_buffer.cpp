#include "tq/base/read_once_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace tq::base {

ReadOnceBuffer::ReadOnceBuffer(std::string text, std::size_t window)
    : text_(std::move(text)), window_(window), released_(text_.data()) {
  setg(text_.data(), text_.data(), text_.data());
}

ReadOnceBuffer::int_type ReadOnceBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  char* const from = egptr();
  const auto left = static_cast<std::size_t>(text_.data() + text_.size() - from);
  if (left == 0) return traits_type::eof();
  release_before(from);
  setg(from, from, from + std::min(window_, left));
  return traits_type::to_int_type(*from);
}

void ReadOnceBuffer::release_before(const char* end) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Only pages that lie wholly inside the text: the allocator keeps its own records beside it.
  const auto first = (reinterpret_cast<std::uintptr_t>(released_) + page - 1) / page * page;
  const auto last = reinterpret_cast<std::uintptr_t>(end) / page * page;
  if (last <= first) return;
  // A refusal only leaves the pages resident until the text is freed.
  static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED));
  released_ = reinterpret_cast<const char*>(last);
}

}  // namespace tq::base
