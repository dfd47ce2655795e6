// quorvel-play: plays the audio of one audio source of an image server. See
// GetPlayUsage for the options.

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "tools/play/Platform.h"
#include "tools/play/Play.h"

namespace
{

std::atomic<bool> g_bInterrupted(false);

void OnSignal(int)
{
    g_bInterrupted = true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const std::vector<std::string> args(argv + 1, argv + argc);
    NmPlay::SetStandardOutputBinary();
    NmPlay::SmPlayConsole console;
    console.pOut = &std::cout;
    console.pErr = &std::cerr;
    console.bOutIsTerminal = NmPlay::IsStandardOutputTerminal();
    console.bErrIsTerminal = NmPlay::IsStandardErrorTerminal();
    return NmPlay::PlayMain(args, console, &g_bInterrupted);
}
