#pragma once

// Spoils the audio packet of a media payload for the test server's faults.
// The payload is a bare audio stream packet or a container whose first packet
// is one, as the test server's sources write them.

#include <cstdint>
#include <vector>

namespace NmTestServer
{

// The same packet with its coded bytes repeated until it is at most
// llTotalBytes long in all (container included), its sample count and
// lengths to match; the largest such packet that still holds the coded
// bytes whole. False when the payload holds no audio packet, or the bytes
// allow not one more repeat.
bool MakeHugePacket(const std::vector<unsigned char>& payload, int64_t llTotalBytes, std::vector<unsigned char>& out);

// Writes nChannels into the audio packet's channel field; false when the
// payload holds no audio packet.
bool SetPacketChannels(std::vector<unsigned char>& payload, unsigned nChannels);

}  // namespace NmTestServer
