#include "display_text.h"

namespace kestra {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

struct LeadByte {
  int length;                             // bytes in the whole sequence; 0 for a byte that cannot lead
  unsigned char second_low, second_high;  // the allowed range of the second byte
};

// Well-formed UTF-8 sequences, by lead byte (Unicode, table 3-7).
LeadByte classify(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const LeadByte lead = classify(static_cast<unsigned char>(bytes[i]));
    if (lead.length == 0) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short is one
    // maximal subpart and gets one replacement character.
    std::size_t taken = 1;
    while (taken < static_cast<std::size_t>(lead.length) && i + taken < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i + taken]);
      const bool fits = taken == 1 ? (c >= lead.second_low && c <= lead.second_high) : (c >= 0x80 && c <= 0xBF);
      if (!fits) break;
      ++taken;
    }
    if (taken == static_cast<std::size_t>(lead.length)) {
      out.append(bytes.substr(i, taken));
    } else {
      out += REPLACEMENT;
    }
    i += taken;
  }
  return out;
}

std::optional<std::string> utf8_text(PyObject* str) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(str, &size)) {
    return std::string(data, static_cast<std::size_t>(size));
  }
  // Lone surrogates have no UTF-8 form: encode them anyway and repair.
  PyErr_Clear();
  PyRef encoded = PyRef::steal(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
  if (!encoded) {
    PyErr_Clear();
    return std::nullopt;
  }
  return repair_utf8(
      std::string_view(PyBytes_AsString(encoded.get()), static_cast<std::size_t>(PyBytes_Size(encoded.get()))));
}

std::optional<std::string> str_text(PyObject* object) {
  PyRef str = PyRef::steal(PyObject_Str(object));
  if (!str) {
    PyErr_Clear();
    return std::nullopt;
  }
  return utf8_text(str.get());
}

std::string display_text(PyObject* object) {
  PyRef str = PyRef::steal(PyObject_Str(object));
  if (str) {
    if (std::optional<std::string> text = utf8_text(str.get())) return *std::move(text);
    return "<unprintable object>";
  }
  PyErr_WriteUnraisable(object);
  PyRef type_name = PyRef::steal(PyType_GetName(Py_TYPE(object)));
  if (type_name) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(type_name.get(), &size)) {
      return "<unprintable " + std::string(data, static_cast<std::size_t>(size)) + " object>";
    }
  }
  PyErr_Clear();
  return "<unprintable object>";
}

}  // namespace kestra
