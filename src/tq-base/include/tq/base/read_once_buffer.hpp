#pragma once

// A text read once, front to back, through a stream buffer that hands it out a window at a
// time. When the reader asks for the next window, the whole pages of the text before it go back
// to the system (the string keeps its buffer, and frees it at the end; a page given back reads
// as zeros, and nothing reads it again). A long text is then never resident whole beside what
// the reader builds from it, as it would be if it were freed only once read.

#include <cstddef>
#include <streambuf>
#include <string>

namespace tq::base {

class ReadOnceBuffer final : public std::streambuf {
 public:
  // `window` > 0. The text's bytes behind the window are lost: nothing may read them again.
  ReadOnceBuffer(std::string text, std::size_t window);

 protected:
  int_type underflow() override;

 private:
  // Gives back the whole pages of the text before `end`.
  void release_before(const char* end);

  std::string text_;
  std::size_t window_;
  const char* released_;  // the pages before it went back already
};

}  // namespace tq::base
