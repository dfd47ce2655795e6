' PlayLive.vbs - plays the live audio of one audio source of an image server
' through the Quorvel control, for a given number of seconds.
'
'   cscript //nologo PlayLive.vbs <host> <port> <user> <source GUID> [seconds]
'
' The password is taken from the environment variable QUORVEL_PASSWORD or,
' when that is not set, asked for on the console; it is never shown.
'
' Windows Script Host delivers the control's events to the subroutines whose
' names start with the prefix given to WScript.CreateObject ("Player_"); they
' run on this script's thread while it waits in WScript.Sleep.
Option Explicit

Dim args, host, port, user, password, sourceGuid, seconds
Set args = WScript.Arguments
If args.Count < 4 Then
    WScript.Echo "usage: cscript //nologo PlayLive.vbs <host> <port> <user> <source GUID> [seconds]"
    WScript.Quit 2
End If
host = args(0)
port = CLng(args(1))
user = args(2)
sourceGuid = args(3)
seconds = 60
If args.Count > 4 Then seconds = CLng(args(4))
If port < 1 Or port > 65535 Then
    WScript.Echo "The port must lie between 1 and 65535."
    WScript.Quit 2
End If

password = CreateObject("WScript.Shell").Environment("PROCESS")("QUORVEL_PASSWORD")
If password = "" Then
    WScript.StdOut.Write "Password: "
    password = WScript.StdIn.ReadLine
End If

Dim player
Set player = WScript.CreateObject("Quorvel.QuorvelImpl", "Player_")
player.Init
' The events are off after Init; switch on the ones handled below.
player.SetOnConnectionAttemptCompletedEventStatus True
player.SetOnConnectionLostEventStatus True
player.SetAutoReconnectStatus True
If Not player.SetPreferredAudioRender(1, 0) Then WScript.Echo "The waveform audio output is not available."

Dim started
If port <= 32767 Then
    started = player.Connect(user, password, host, CInt(port), sourceGuid)
Else
    ' The port argument of Connect is a 16-bit signed number; larger ports
    ' go through the configuration document.
    started = player.ConnectUsingConfigurationXml(user, password, ConfigurationXml(host, port, sourceGuid))
End If
password = Empty
If Not started Then
    WScript.Echo "The connection attempt could not be started."
    WScript.Quit 1
End If
WScript.Echo "Connecting to " & host & ":" & port & " ..."

Dim waited
waited = 0
Do While waited < seconds * 1000
    WScript.Sleep 100
    waited = waited + 100
Loop

player.LiveStop
player.Disconnect
player.Close
Set player = Nothing
WScript.Echo "Done."

Sub Player_OnConnectionAttemptCompleted(bConnectionSuccessful)
    If bConnectionSuccessful Then
        If player.LiveStart() Then
            WScript.Echo "Connected: playing live audio."
        Else
            WScript.Echo "Connected, but live audio could not be started."
        End If
    Else
        WScript.Echo "The connection attempt failed."
        If Not player.IsCurrentAudioRenderValid() Then WScript.Echo "(No audio output is available either.)"
    End If
End Sub

Sub Player_OnConnectionLost()
    WScript.Echo "The connection was lost; the control reconnects by itself."
End Sub

Function XmlText(text)
    XmlText = Replace(Replace(Replace(Replace(Replace(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;"), """", "&quot;"), "'", "&apos;")
End Function

Function ConfigurationXml(host, port, sourceGuid)
    ConfigurationXml = "<audiodevice><guid>" & XmlText(sourceGuid) & "</guid><hostname>" & XmlText(host) & _
        "</hostname><port>" & port & "</port><connectparam></connectparam><displayname></displayname></audiodevice>"
End Function
