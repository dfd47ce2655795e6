// Reading the reference files of tests/data for the codec tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace NmKitTest
{

// The bytes of tests/data/<sRelative>; a test failure when it cannot be read.
inline std::vector<uint8_t> ReadTestFile(const std::string& sRelative)
{
    const std::string sPath = std::string(QUORVEL_TEST_DATA) + "/" + sRelative;
    std::ifstream file(sPath, std::ios::binary);
    if (!file)
    {
        ADD_FAILURE() << "cannot read " << sPath;
        return {};
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// 16-bit little-endian samples.
inline std::vector<int16_t> ToSamples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return samples;
}

inline std::vector<int16_t> ReadTestPcm(const std::string& sRelative)
{
    return ToSamples(ReadTestFile(sRelative));
}

// The index of the first difference, or -1 when a and b are equal.
template <class T> long FirstDifference(const std::vector<T>& a, const std::vector<T>& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return static_cast<long>(i);
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

}  // namespace NmKitTest
