/*
 * Holds a set of enumeration values as the bits of one 32-bit word, so unions, intersections and
 * comparisons are single integer operations.
 */
#pragma once
// A small set of enumeration values (at most 32), bit n standing for the value of ordinal n.
#include <cstdint>
#include <initializer_list>

template <typename E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items)
    {
        for (E e : items)
            bits_ |= Bit(e);
    }
    // Takes the raw word as it is, so bits with no matching enumerator are kept and count in Empty
    // and ==.
    static constexpr TSet FromBits(uint32_t bits)
    {
        TSet s;
        s.bits_ = bits;
        return s;
    }

    constexpr uint32_t Bits() const { return bits_; }
    constexpr bool Contains(E e) const { return (bits_ & Bit(e)) != 0; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr TSet &Include(E e)
    {
        bits_ |= Bit(e);
        return *this;
    }
    constexpr TSet &Exclude(E e)
    {
        bits_ &= ~Bit(e);
        return *this;
    }

    friend constexpr TSet operator|(TSet a, TSet b) { return FromBits(a.bits_ | b.bits_); }
    friend constexpr TSet operator&(TSet a, TSet b) { return FromBits(a.bits_ & b.bits_); }
    friend constexpr bool operator==(TSet a, TSet b) { return a.bits_ == b.bits_; }

private:
    // Ordinal n maps to 1 << n, so ordinal 3 gives 8; ordinals must stay below 32 for the shift to
    // fit the word.
    static constexpr uint32_t Bit(E e) { return 1u << static_cast<unsigned>(e); }
    uint32_t bits_ = 0;
};
