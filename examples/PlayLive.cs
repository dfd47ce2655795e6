// PlayLive.cs - a C# host of the Quorvel control: creates it late bound
// through its ProgID, receives its events through its connection point, and
// plays the live audio of one audio source for a given number of seconds.
//
//   PlayLive.exe <host> <port> <user> <source GUID> [seconds]
//
// The password is taken from the environment variable QUORVEL_PASSWORD; it is
// never shown. No interop assembly is needed: the methods are called by name
// through IDispatch, and the event interface is declared below. Build it with
// the C# compiler of the .NET Framework or of Mono:
//
//   csc /platform:x64 PlayLive.cs     (or /platform:x86 for the 32-bit control)
//   mcs -platform:x64 PlayLive.cs
//
// A process loads the control of its own width, so choose the platform of the
// control you registered ("anycpu" runs as 64-bit on 64-bit Windows).
//
// Exit codes: 0 played for the given time, 1 the control could not be
// created, 2 bad arguments, 3 the connection could not be started, 4 the
// connection attempt failed, 5 the connection was lost, 6 live audio did not
// start, 7 no answer within 30 seconds.
using System;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Runtime.InteropServices.ComTypes;
using System.Security;
using System.Threading;

namespace QuorvelExamples
{
    // The control's event interface (a dispinterface): its GUID and DISPIDs
    // are those of IQuorvelEvents in Quorvel.idl.
    [ComImport, Guid("7E5A0489-0C63-4FA6-8795-CADA58452FF1"), InterfaceType(ComInterfaceType.InterfaceIsIDispatch)]
    public interface IQuorvelEvents
    {
        [DispId(1)]
        void OnConnectionAttemptCompleted([MarshalAs(UnmanagedType.VariantBool)] bool bConnectionSuccessful);
        [DispId(2)]
        void OnConnectionLost();
    }

    [ComVisible(true), ClassInterface(ClassInterfaceType.None)]
    public class EventSink : IQuorvelEvents
    {
        public readonly AutoResetEvent Changed = new AutoResetEvent(false);
        public volatile int State; // 0 waiting, 1 connected, 2 failed, 3 lost

        public void OnConnectionAttemptCompleted(bool bConnectionSuccessful)
        {
            Console.WriteLine("Event: connection attempt completed: " + (bConnectionSuccessful ? "succeeded" : "failed"));
            if (State == 0)
                State = bConnectionSuccessful ? 1 : 2;
            Changed.Set();
        }

        public void OnConnectionLost()
        {
            Console.WriteLine("Event: connection lost");
            State = 3;
            Changed.Set();
        }
    }

    public static class PlayLive
    {
        static object Call(object target, string name, params object[] args)
        {
            return target.GetType().InvokeMember(name, BindingFlags.InvokeMethod, null, target, args);
        }

        static bool CallBool(object target, string name, params object[] args)
        {
            return (bool)Call(target, name, args);
        }

        static string XmlText(string s)
        {
            return SecurityElement.Escape(s);
        }

        // Waits for the sink's state to leave the given one; a single-threaded
        // apartment's wait handles the window messages that bring the events.
        static void WaitWhile(EventSink sink, int state, int milliseconds)
        {
            DateTime end = DateTime.UtcNow.AddMilliseconds(milliseconds);
            while (sink.State == state)
            {
                int left = (int)(end - DateTime.UtcNow).TotalMilliseconds;
                if (left <= 0)
                    break;
                sink.Changed.WaitOne(left);
            }
        }

        [STAThread]
        public static int Main(string[] args)
        {
            if (args.Length < 4)
            {
                Console.Error.WriteLine("usage: PlayLive.exe <host> <port> <user> <source GUID> [seconds]");
                return 2;
            }
            int port, seconds = 60;
            if (!int.TryParse(args[1], out port) || port < 1 || port > 65535 ||
                (args.Length > 4 && (!int.TryParse(args[4], out seconds) || seconds < 0)))
            {
                Console.Error.WriteLine("The port must lie between 1 and 65535, the seconds must not be negative.");
                return 2;
            }

            Type type = Type.GetTypeFromProgID("Quorvel.QuorvelImpl");
            if (type == null)
            {
                Console.Error.WriteLine("The Quorvel control of this width (" + (IntPtr.Size * 8) + "-bit) is not registered.");
                return 1;
            }
            object player = Activator.CreateInstance(type);

            EventSink sink = new EventSink();
            IConnectionPointContainer container = (IConnectionPointContainer)player;
            Guid eventsId = typeof(IQuorvelEvents).GUID;
            IConnectionPoint point;
            container.FindConnectionPoint(ref eventsId, out point);
            int cookie;
            point.Advise(sink, out cookie);

            Call(player, "Init");
            // Init switches both events off.
            Call(player, "SetOnConnectionAttemptCompletedEventStatus", true);
            Call(player, "SetOnConnectionLostEventStatus", true);
            CallBool(player, "SetPreferredAudioRender", (short)1, 0L);

            // The configuration document takes any port (Connect's port is a
            // 16-bit short: ports above 32767 would have to be passed as the
            // negative value).
            string xml = "<audiodevice><guid>" + XmlText(args[3]) + "</guid><hostname>" + XmlText(args[0]) +
                         "</hostname><port>" + port + "</port><connectparam></connectparam>" +
                         "<displayname></displayname></audiodevice>";
            string password = Environment.GetEnvironmentVariable("QUORVEL_PASSWORD") ?? "";
            int result = 0;
            if (!CallBool(player, "ConnectUsingConfigurationXml", args[2], password, xml))
            {
                Console.WriteLine("The connection attempt could not be started.");
                result = 3;
            }
            else
            {
                WaitWhile(sink, 0, 30000);
                if (sink.State == 0)
                {
                    Console.WriteLine("No answer from the server within 30 seconds.");
                    result = 7;
                }
                else if (sink.State == 2)
                {
                    Console.WriteLine("The login was refused, or the server could not be reached.");
                    result = 4;
                }
                else if (sink.State == 1)
                {
                    if (!CallBool(player, "LiveStart"))
                    {
                        Console.WriteLine("Live audio did not start.");
                        result = 6;
                    }
                    else
                    {
                        Console.WriteLine("Playing live audio.");
                        WaitWhile(sink, 1, seconds * 1000);
                        CallBool(player, "LiveStop");
                    }
                }
                if (sink.State == 3)
                {
                    Console.WriteLine("The connection was lost.");
                    result = 5;
                }
                CallBool(player, "Disconnect");
            }
            point.Unadvise(cookie);
            Call(player, "Close");
            Marshal.ReleaseComObject(point);
            Marshal.ReleaseComObject(player);
            return result;
        }
    }
}
