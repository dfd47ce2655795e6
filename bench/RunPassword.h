// The password of a benchmark run's own loopback server: random for each run,
// given to the server and the clients in memory (or the server's
// environment), and never shown.
#pragma once

#include <random>
#include <string>

namespace NmBench
{

inline const std::string& RunPassword()
{
    static const std::string sPassword = [] {
        std::random_device random;
        std::string s;
        for (int i = 0; i < 16; ++i)
            s += static_cast<char>('a' + random() % 26);
        return s;
    }();
    return sPassword;
}

}  // namespace NmBench
