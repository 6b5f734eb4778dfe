// Little-endian fields of the BBS's record files, byte-exact on any host.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Keeps a number as single bytes, lowest first, so a record made of such fields has the same
// layout on any host and needs no alignment padding between them.
template <typename T>
struct LeValue {
  uint8_t b[sizeof(T)] = {};

  LeValue() = default;
  LeValue(T v) { Put(v); }  // NOLINT: records are written like plain numbers

  T Get() const {
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U u = 0;
    // Bytes 0x34, 0x12 give 0x34 | 0x12 << 8 = 0x1234, whatever the host's own byte order.
    for (unsigned i = 0; i < sizeof(T); ++i) u |= static_cast<U>(b[i]) << (8 * i);
    T v;
    // Copies the bit pattern unchanged, which a cast would not do for a double.
    std::memcpy(&v, &u, sizeof v);
    return v;
  }
  void Put(T v) {
    using U = std::conditional_t<sizeof(T) == 1, uint8_t,
              std::conditional_t<sizeof(T) == 2, uint16_t,
              std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
    U u;
    std::memcpy(&u, &v, sizeof v);
    for (unsigned i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(u >> (8 * i));
  }
  operator T() const { return Get(); }  // NOLINT: fields read like plain numbers
  LeValue& operator=(T v) {
    Put(v);
    return *this;
  }
};

using LeI16 = LeValue<int16_t>;
using LeU16 = LeValue<uint16_t>;
using LeI32 = LeValue<int32_t>;
using LeU32 = LeValue<uint32_t>;
using LeF64 = LeValue<double>;

static_assert(sizeof(LeI32) == 4 && sizeof(LeF64) == 8);
