// What quorvel-play needs of the platform beyond the component: the console,
// the system's words for a failed TCP attempt, and named output devices.
#pragma once

#include <string>

#include "audio/kit/AudioRender.h"

namespace NmPlay
{

// Whether standard output (or standard error) is a terminal, on which the
// status line is rewritten in place.
bool IsStandardOutputTerminal();
bool IsStandardErrorTerminal();
// Standard output takes bytes as they are (a WAV file written to it).
void SetStandardOutputBinary();

// For the system error number of a TCP attempt: whether nothing listened on
// the port, and the system's text.
bool IsConnectionRefusedError(int nSystemCode);
std::string DescribeSystemError(int nSystemCode);

// Whether the waveform output can be chosen by a device name (--device), and
// a new, unopened waveform render on that device.
bool HasNamedDevices();
UMC::AudioRender* CreateNamedDeviceRender(const std::string& sDevice);

}  // namespace NmPlay
