// Little helpers for fixtures written byte by byte.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

inline void put16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

inline void put32(std::string& s, uint32_t v)
{
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// The bytes of a list of values 0..255.
inline std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int b : values)
        s += static_cast<char>(b);
    return s;
}
