// The value layout on the application side: one encoder per argument type and one decoder per
// result type, built from the records' field lists below. Decoders are bounds-checked and turn
// every malformed frame into DecodeError.
#pragma once

#include "Errors.h"
#include "ambrel/bindings/Records.h"

#include "bridge/Wire.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

namespace ambrel::codec {

using platform::bridge::BasicWireWriter;
using platform::bridge::WireReader;

// The general templates have no Item or Value, so those names may be used only in a branch that
// has already tested the trait.
template <typename T> struct IsList : std::false_type {};
template <typename T> struct IsList<QList<T>> : std::true_type { using Item = T; };
template <typename T> struct IsOptional : std::false_type {};
template <typename T> struct IsOptional<std::optional<T>> : std::true_type { using Value = T; };

// The name of a value type as the core's tables write it ("text", "list<PeerInfo>", ...).
template <typename T> std::string typeName() {
  // Enums and records bring their own names through EnumInfo and RecordFields, so a new one needs
  // a specialisation rather than another branch here. void has a name too, for operations without
  // a result.
  if constexpr (std::is_same_v<T, QString>)
    return "text";
  else if constexpr (std::is_same_v<T, QByteArray>)
    return "bytes";
  else if constexpr (std::is_same_v<T, bool>)
    return "flag";
  else if constexpr (std::is_same_v<T, quint16>)
    return "uint16";
  else if constexpr (std::is_same_v<T, quint32>)
    return "uint32";
  else if constexpr (std::is_same_v<T, quint64>)
    return "uint64";
  else if constexpr (std::is_same_v<T, qint32>)
    return "int32";
  else if constexpr (std::is_same_v<T, qint64>)
    return "int64";
  else if constexpr (std::is_enum_v<T>)
    return EnumInfo<T>::name;
  else if constexpr (std::is_same_v<T, void>)
    return "none";
  else if constexpr (IsList<T>::value)
    return "list<" + typeName<typename IsList<T>::Item>() + ">";
  else if constexpr (IsOptional<T>::value)
    return "optional<" + typeName<typename IsOptional<T>::Value>() + ">";
  else
    return RecordFields<T>::name;
}

// The fewest bytes one value of the type takes on the wire: a list count that would need more
// bytes than the frame has left is refused before anything is allocated.
template <typename T> size_t minWireSize() {
  // The result must never exceed what encode can really produce, or valid lists would be refused.
  // An enum counts 4 whatever its underlying type, because it is written as an int32. A record of
  // a quint64, three texts and a bool gives 8+4+4+4+1 = 21, so ten of them need at least 210
  // bytes.
  if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, QByteArray> || IsList<T>::value)
    return 4;
  else if constexpr (std::is_same_v<T, bool> || IsOptional<T>::value)
    return 1;
  else if constexpr (std::is_enum_v<T>)
    return 4;
  else if constexpr (std::is_arithmetic_v<T>)
    return sizeof(T);
  else
    return std::apply(
        [](const auto &...f) { return (size_t{0} + ... + minWireSize<std::decay_t<decltype(f)>>()); },
        RecordFields<T>::tie(T{}));
}

// ---- encoding ---------------------------------------------------------------------------

template <typename Sink, typename T> void encode(BasicWireWriter<Sink> &w, const T &v) {
  // Branches that do not match are discarded, so each has to compile only for its own types. The
  // last one takes whatever is left and needs RecordFields<T>.
  if constexpr (std::is_same_v<T, QString>) {
    const QByteArray utf8 = v.toUtf8();
    // A null QString and an empty one both have size 0 here, so the difference is lost on the way.
    w.bytes(utf8.constData(), static_cast<size_t>(utf8.size()));
  } else if constexpr (std::is_same_v<T, QByteArray>) {
    w.bytes(v.constData(), static_cast<size_t>(v.size()));
  } else if constexpr (std::is_same_v<T, bool>) {
    w.flag(v);
  } else if constexpr (std::is_same_v<T, quint16>) {
    w.u16(v);
  } else if constexpr (std::is_same_v<T, quint32>) {
    w.u32(v);
  } else if constexpr (std::is_same_v<T, quint64>) {
    w.u64(v);
  } else if constexpr (std::is_same_v<T, qint32>) {
    w.i32(v);
  } else if constexpr (std::is_same_v<T, qint64>) {
    w.i64(v);
  } else if constexpr (std::is_enum_v<T>) {
    // Enumerators have to run from 0 without gaps, because decoding treats the number as an index
    // below EnumInfo<T>::count.
    w.i32(static_cast<int32_t>(v));
  } else if constexpr (IsList<T>::value) {
    w.length(static_cast<size_t>(v.size()));
    for (const auto &item : v)
      encode(w, item);
  } else if constexpr (IsOptional<T>::value) {
    // Sending presence apart from the value keeps an unset text (1 byte) distinct from an empty
    // one (1 + 4 bytes).
    w.flag(v.has_value());
    if (v)
      encode(w, *v);
  } else {
    // A record inside a record is written in place by the same recursion.
    std::apply([&](const auto &...f) { (encode(w, f), ...); }, RecordFields<T>::tie(v));
  }
}

// ---- decoding ---------------------------------------------------------------------------

template <typename T> void decodeInto(WireReader &r, T &out);

template <typename T> T decodeValue(WireReader &r) {
  T v{};
  decodeInto(r, v);
  return v;
}

template <typename T> void decodeInto(WireReader &r, T &out) {
  if constexpr (std::is_same_v<T, QString>) {
    const std::string s = r.text();
    // The size is given because the text may contain zero characters. fromUtf8 does not fail on
    // invalid UTF-8 but puts replacement characters in its place.
    out = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  } else if constexpr (std::is_same_v<T, QByteArray>) {
    const auto b = r.bytes();
    out = QByteArray(reinterpret_cast<const char *>(b.data()), static_cast<qsizetype>(b.size()));
  } else if constexpr (std::is_same_v<T, bool>) {
    out = r.flag();
  } else if constexpr (std::is_same_v<T, quint16>) {
    out = r.u16();
  } else if constexpr (std::is_same_v<T, quint32>) {
    out = r.u32();
  } else if constexpr (std::is_same_v<T, quint64>) {
    out = r.u64();
  } else if constexpr (std::is_same_v<T, qint32>) {
    out = r.i32();
  } else if constexpr (std::is_same_v<T, qint64>) {
    out = r.i64();
  } else if constexpr (std::is_enum_v<T>) {
    // A count that is too low refuses valid values; one that is too high lets through numbers that
    // have no enumerator.
    out = static_cast<T>(r.enumIndex(EnumInfo<T>::count));
  } else if constexpr (IsList<T>::value) {
    using Item = typename IsList<T>::Item;
    const size_t n = r.count(minWireSize<Item>());
    out.clear();
    // Items are read one after another from the same reader, so an error in one ends the whole
    // decode and no shortened list is returned.
    for (size_t i = 0; i < n; ++i)
      out.append(decodeValue<Item>(r));
  } else if constexpr (IsOptional<T>::value) {
    if (r.present())
      out = decodeValue<typename IsOptional<T>::Value>(r);
    else
      out.reset();
  } else {
    // Each field begins where the previous one ended; nothing in the frame allows a field to be
    // skipped.
    std::apply([&](auto &...f) { (decodeInto(r, f), ...); }, RecordFields<T>::tie(out));
  }
}

// Decodes one whole value from a byte range: nothing may be left over.
template <typename T> T decodeAll(const uint8_t *data, size_t size) {
  try {
    WireReader r(data, size);
    // The value is complete before the end check, yet it is returned only if that check passes
    // too.
    T v = decodeValue<T>(r);
    r.expectEnd();
    return v;
  } catch (const platform::bridge::WireError &e) {
    throw DecodeError(std::string("cannot decode ") + typeName<T>() + ": " + e.what());
  }
}

template <typename T> T decodeAll(const QByteArray &bytes) {
  // The reader works directly on the array's memory, so the array must stay unchanged until the
  // call returns.
  return decodeAll<T>(reinterpret_cast<const uint8_t *>(bytes.constData()),
                      static_cast<size_t>(bytes.size()));
}

// Encodes values into a QByteArray (for tests and scripted cores).
struct QByteArraySink {
  QByteArray data;
  void append(const uint8_t *p, size_t n) {
    data.append(reinterpret_cast<const char *>(p), static_cast<qsizetype>(n));
  }
};

template <typename... T> QByteArray encodeToBytes(const T &...values) {
  QByteArraySink sink;
  // The writer must be given the sink that is read afterwards, as the result is taken from the
  // sink and not from the writer.
  BasicWireWriter<QByteArraySink> w(sink);
  (encode(w, values), ...);
  return sink.data;
}

} // namespace ambrel::codec
