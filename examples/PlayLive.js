// PlayLive.js - plays the live audio of one audio source of an image server
// through the Quorvel control, for a given number of seconds.
//
//   cscript //nologo PlayLive.js <host> <port> <user> <source GUID> [seconds]
//
// The password is taken from the environment variable QUORVEL_PASSWORD or,
// when that is not set, asked for on the console; it is never shown.
//
// Windows Script Host delivers the control's events to the functions whose
// names start with the prefix given to WScript.CreateObject ("Player_"); they
// run on this script's thread while it waits in WScript.Sleep.

var args = WScript.Arguments;
if (args.length < 4) {
    WScript.Echo("usage: cscript //nologo PlayLive.js <host> <port> <user> <source GUID> [seconds]");
    WScript.Quit(2);
}
var host = args(0);
var port = parseInt(args(1), 10);
var user = args(2);
var sourceGuid = args(3);
var seconds = args.length > 4 ? parseInt(args(4), 10) : 60;
if (!(port >= 1 && port <= 65535)) {
    WScript.Echo("The port must lie between 1 and 65535.");
    WScript.Quit(2);
}

var password = new ActiveXObject("WScript.Shell").Environment("PROCESS")("QUORVEL_PASSWORD");
if (password == "") {
    WScript.StdOut.Write("Password: ");
    password = WScript.StdIn.ReadLine();
}

function xmlText(text) {
    return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
        .replace(/"/g, "&quot;").replace(/'/g, "&apos;");
}

// The audio-device configuration document of the source.
var configuration = "<audiodevice><guid>" + xmlText(sourceGuid) + "</guid><hostname>" + xmlText(host) +
    "</hostname><port>" + port + "</port><connectparam></connectparam><displayname></displayname></audiodevice>";

var player = WScript.CreateObject("Quorvel.QuorvelImpl", "Player_");

function Player_OnConnectionAttemptCompleted(bConnectionSuccessful) {
    if (bConnectionSuccessful) {
        WScript.Echo(player.LiveStart() ? "Connected: playing live audio."
                                        : "Connected, but live audio could not be started.");
    } else {
        WScript.Echo("The connection attempt failed.");
    }
}

function Player_OnConnectionLost() {
    WScript.Echo("The connection was lost; the control reconnects by itself.");
}

player.Init();
// The events are off after Init; switch on the ones handled above.
player.SetOnConnectionAttemptCompletedEventStatus(true);
player.SetOnConnectionLostEventStatus(true);
player.SetAutoReconnectStatus(true);
if (!player.SetPreferredAudioRender(1, 0))
    WScript.Echo("The waveform audio output is not available.");

var started = player.ConnectUsingConfigurationXml(user, password, configuration);
password = null;
if (!started) {
    WScript.Echo("The connection attempt could not be started.");
    WScript.Quit(1);
}
WScript.Echo("Connecting to " + host + ":" + port + " ...");

for (var waited = 0; waited < seconds * 1000; waited += 100)
    WScript.Sleep(100);

player.LiveStop();
player.Disconnect();
player.Close();
player = null;
WScript.Echo("Done.");
