/*
 * Turns maps of plain values into CBOR bytes and back by way of libcbor item trees. Encoding sorts
 * the keys, builds an item for each value and serializes the tree; decoding loads a tree, copies
 * it into plain values, then encodes the result again and compares it with the input. A change to
 * what encode writes therefore also changes what decode accepts.
 */
#include "HarnessCbor.h"

#include <cbor.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace harness::cbor {

namespace {

struct ItemDeleter {
  void operator()(cbor_item_t *item) const { cbor_decref(&item); }
};
using Item = std::unique_ptr<cbor_item_t, ItemDeleter>;

// libcbor writes each integer in the width of the item, so the width is chosen by the value.
cbor_item_t *buildUint(uint64_t n) {
  if (n <= 0xff)
    return cbor_build_uint8(uint8_t(n));
  if (n <= 0xffff)
    return cbor_build_uint16(uint16_t(n));
  if (n <= 0xffffffffULL)
    return cbor_build_uint32(uint32_t(n));
  return cbor_build_uint64(n);
}

// Returns a new item whose one reference belongs to the caller, who must drop it after adding the
// item to a container.
cbor_item_t *build(const Value &v) {
  switch (v.kind) {
  case Value::Kind::Uint:
    return buildUint(v.number);
  case Value::Kind::Bytes:
    return cbor_build_bytestring(v.bytes.data(), v.bytes.size());
  case Value::Kind::Text:
    return cbor_build_stringn(v.text.data(), v.text.size());
  case Value::Kind::TextList: {
    cbor_item_t *array = cbor_new_definite_array(v.texts.size());
    for (const std::string &t : v.texts) {
      cbor_item_t *item = cbor_build_stringn(t.data(), t.size());
      cbor_array_push(array, item);
      // The push took its own reference, so the local one has to go or the string would leak.
      cbor_decref(&item);
    }
    return array;
  }
  }
  return nullptr;
}

// Copies the item into v, so v outlives the tree; false means a type or an indefinite length that
// Value does not hold, and decode then gives up on the whole map.
bool read(const cbor_item_t *item, Value &v) {
  if (cbor_isa_uint(item)) {
    v = uint(cbor_get_int(item));
    return true;
  }
  if (cbor_isa_bytestring(item) && cbor_bytestring_is_definite(item)) {
    const uint8_t *p = cbor_bytestring_handle(item);
    v = bytes(Bytes(p, p + cbor_bytestring_length(item)));
    return true;
  }
  if (cbor_isa_string(item) && cbor_string_is_definite(item)) {
    v = text(std::string(reinterpret_cast<const char *>(cbor_string_handle(item)), cbor_string_length(item)));
    return true;
  }
  if (cbor_isa_array(item) && cbor_array_is_definite(item)) {
    std::vector<std::string> list;
    cbor_item_t **elements = cbor_array_handle(item);
    for (size_t i = 0; i < cbor_array_size(item); ++i) {
      if (!cbor_isa_string(elements[i]) || !cbor_string_is_definite(elements[i]))
        return false;
      list.emplace_back(reinterpret_cast<const char *>(cbor_string_handle(elements[i])),
                        cbor_string_length(elements[i]));
    }
    v = texts(std::move(list));
    return true;
  }
  return false;
}

} // namespace

Value uint(uint64_t n) {
  Value v;
  v.number = n;
  return v;
}
Value bytes(Bytes b) {
  Value v;
  v.kind = Value::Kind::Bytes;
  v.bytes = std::move(b);
  return v;
}
Value text(std::string t) {
  Value v;
  v.kind = Value::Kind::Text;
  v.text = std::move(t);
  return v;
}
Value texts(std::vector<std::string> list) {
  Value v;
  v.kind = Value::Kind::TextList;
  v.texts = std::move(list);
  return v;
}

Bytes encode(const Map &map) {
  std::vector<const Map::value_type *> entries;
  for (const auto &entry : map)
    entries.push_back(&entry);
  // std::map iterates in plain byte order, which would put "exp" before "v"; here length decides
  // first and bytes only break ties, giving "v", "ct", "to", "exp".
  std::sort(entries.begin(), entries.end(), [](auto *a, auto *b) {
    return a->first.size() != b->first.size() ? a->first.size() < b->first.size() : a->first < b->first;
  });
  Item root(cbor_new_definite_map(entries.size()));
  for (const auto *entry : entries) {
    cbor_item_t *key = cbor_build_stringn(entry->first.data(), entry->first.size());
    cbor_item_t *value = build(entry->second);
    cbor_map_add(root.get(), cbor_pair{key, value});
    cbor_decref(&key);
    cbor_decref(&value);
  }
  unsigned char *buffer = nullptr;
  size_t capacity = 0;
  const size_t length = cbor_serialize_alloc(root.get(), &buffer, &capacity);
  Bytes out(buffer, buffer + length);
  // Freed before the length check so that the throw leaks nothing; libcbor reports failure as
  // length 0.
  std::free(buffer);
  if (length == 0)
    throw HarnessError("CBOR encoding failed");
  return out;
}

std::optional<Map> decode(const Bytes &data) {
  cbor_load_result result{};
  Item root(cbor_load(data.data(), data.size(), &result));
  // The read count catches trailing bytes: a0 00 is an empty map and one more byte, so 1 of 2 is
  // read and the input is refused.
  if (!root || result.error.code != CBOR_ERR_NONE || result.read != data.size() || !cbor_isa_map(root.get()) ||
      !cbor_map_is_definite(root.get()))
    return std::nullopt;
  Map map;
  const cbor_pair *pairs = cbor_map_handle(root.get());
  for (size_t i = 0; i < cbor_map_size(root.get()); ++i) {
    Value key, value;
    if (!read(pairs[i].key, key) || key.kind != Value::Kind::Text || !read(pairs[i].value, value))
      return std::nullopt;
    if (!map.emplace(key.text, std::move(value)).second)
      return std::nullopt;
  }
  // Catches what the loop lets through, such as unsorted keys or an overlong integer: 18 05 reads
  // as 5 but encodes as 05.
  if (encode(map) != data)
    return std::nullopt;
  return map;
}

} // namespace harness::cbor
