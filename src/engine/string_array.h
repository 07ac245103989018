// An owned array of byte strings kept in one arena: item i is the bytes
// [ends[i-1], ends[i]) of `bytes`. One allocation for the text and one for the
// offsets, however many items there are.
#pragma once

#include <cstddef>
#include <new>
#include <string_view>
#include <vector>

namespace kestra {

class StringArray {
 public:
  // Room for this many items' offsets and, as a first guess, four bytes of
  // text each ("call", "put"); longer text grows the arena as it comes.
  void reserve(std::size_t items) {
    if (items > ends_.max_size() || items > bytes_.max_size() / 4) throw std::bad_alloc();
    ends_.reserve(items);
    bytes_.reserve(items * 4);
  }
  void push_back(std::string_view item) {
    bytes_.insert(bytes_.end(), item.begin(), item.end());
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + begin, ends_[i] - begin};
  }
  void release() {
    decltype(bytes_)().swap(bytes_);
    decltype(ends_)().swap(ends_);
  }

 private:
  std::vector<char> bytes_;
  std::vector<std::size_t> ends_;
};

}  // namespace kestra
