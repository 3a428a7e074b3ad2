// Tests of the .NET binding against the library: the table of layouts
// (hemiview_capi_cases's file) renders the C++ layer's bytes
// (hemiview_policy_reference's files), failures raise exceptions with the
// library's message, and one camera serves several threads.
//   mono BindingTests.exe CASES.bin REFERENCE_DIR
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;
using Hemiview;

static class BindingTests
{
    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok) { Console.WriteLine("FAILED: " + what); failures++; }
    }

    static bool Same(byte[] a, byte[] b)
    {
        if (a.Length != b.Length) return false;
        for (int i = 0; i < a.Length; i++) if (a[i] != b[i]) return false;
        return true;
    }

    static readonly string[] FormatNames = { "GRAY8", "RGB", "BGR", "RGBA", "BGRA", "ARGB", "ABGR", "RGBx", "BGRx",
                                             "xRGB", "xBGR", "I420", "YV12", "NV12", "NV21" };

    struct Case
    {
        public string Name;
        public PixelFormat Format;
        public int FadeIn;
        public bool HasSteer;
        public Description Description, Steered;
    }

    static Case[] ReadTable(string path, out int width, out int height)
    {
        var bytes = File.ReadAllBytes(path);
        int count = BitConverter.ToInt32(bytes, 8);
        width = BitConverter.ToInt32(bytes, 12);
        height = BitConverter.ToInt32(bytes, 16);
        int size = Marshal.SizeOf(typeof(Description));
        int record = 80 + 2 * size;
        Check(bytes.Length == 24 + count * record, "the table's size");
        var cases = new Case[count];
        var pin = GCHandle.Alloc(bytes, GCHandleType.Pinned);
        try
        {
            for (int i = 0; i < count; i++)
            {
                int at = 24 + i * record;
                var c = new Case();
                c.Name = System.Text.Encoding.ASCII.GetString(bytes, at, 64).TrimEnd('\0');
                c.Format = (PixelFormat)BitConverter.ToInt32(bytes, at + 64);
                c.FadeIn = BitConverter.ToInt32(bytes, at + 68);
                c.HasSteer = BitConverter.ToInt32(bytes, at + 72) != 0;
                var p = pin.AddrOfPinnedObject();
                c.Description = (Description)Marshal.PtrToStructure(new IntPtr(p.ToInt64() + at + 80), typeof(Description));
                c.Steered = (Description)Marshal.PtrToStructure(new IntPtr(p.ToInt64() + at + 80 + size), typeof(Description));
                cases[i] = c;
            }
        }
        finally { pin.Free(); }
        return cases;
    }

    static void Layouts(Case[] cases, int width, int height, string reference)
    {
        int same = 0;
        foreach (var c in cases)
        {
            int before = failures;
            var input = File.ReadAllBytes(Path.Combine(reference, "in." + FormatNames[(int)c.Format] + ".raw"));
            using (var camera = new Camera(c.Description, c.Format, width, height, input))
            {
                var output = new byte[camera.OutputBytes];
                for (int i = 0; i < output.Length; i++) output[i] = 0x5a;
                Camera.FillBlack(output, c.Format, camera.OutputWidth, camera.OutputHeight, c.Description.ColorRange);
                if (c.FadeIn > 0) Check(Same(output, File.ReadAllBytes(Path.Combine(reference, c.Name + ".black.out"))), c.Name + " black");
                camera.Render(input, output);
                Check(Same(output, File.ReadAllBytes(Path.Combine(reference, c.Name + ".out"))), c.Name);
                if (c.HasSteer)
                {
                    camera.Steer(c.Steered);
                    camera.Render(input, output);
                    Check(Same(output, File.ReadAllBytes(Path.Combine(reference, c.Name + ".steered.out"))), c.Name + " steered");
                }
            }
            if (failures == before) same++;
        }
        Console.WriteLine("layouts: " + same + " of " + cases.Length + " cases the same bytes as the C++ layer");
    }

    static void Errors()
    {
        var d = Description.Default();
        Check(d.Layout == Layout.View && d.Tilt == -45 && d.Fov == 90 && d.Mount == Mount.Ceiling, "defaults");
        // A table of refused descriptions: each a HemiviewException with the
        // status and a message that names the value.
        var bad = new[] {
            new { What = "fov 200", Change = (Func<Description, Description>)(x => { x.Fov = 200; return x; }), Word = "fov" },
            new { What = "layout 9", Change = (Func<Description, Description>)(x => { x.Layout = (Layout)9; return x; }), Word = "layout" },
            new { What = "lens fov 0", Change = (Func<Description, Description>)(x => { x.LensFov = 0; return x; }), Word = "fov" },
            new { What = "span of a double", Change = (Func<Description, Description>)(x => { x.Layout = Layout.DoublePanorama; x.SetSpan(90); return x; }), Word = "span" },
        };
        foreach (var b in bad)
        {
            try
            {
                new Camera(b.Change(d), PixelFormat.Rgb, 64, 48).Dispose();
                Check(false, b.What + " raised nothing");
            }
            catch (HemiviewException e)
            {
                Check(e.Status == Status.InvalidArgument && e.Message.Contains(b.Word), b.What + ": " + e.Status + " " + e.Message);
            }
        }
        d.SetSize(32, 24);
        d.Threads = 1;
        var camera = new Camera(d, PixelFormat.Rgb, 64, 48);
        try
        {
            camera.Render(new byte[64 * 48 * 3], new byte[32 * 24 * 3 - 1]);
            Check(false, "a short output raised nothing");
        }
        catch (FrameException e) { Check(e.Message.Length > 0, "a message for a short output"); }
        var native = Marshal.AllocHGlobal(64 * 48 * 3);
        var outNative = Marshal.AllocHGlobal(40 * 24 * 3);
        try
        {
            camera.Render(native, 64 * 3, 64 * 48 * 3, outNative, 40 * 3, 40 * 24 * 3);  // a padded stride
            try
            {
                camera.Render(native, 64 * 3, 64 * 48 * 3, outNative, 16, 40 * 24 * 3);
                Check(false, "a stride shorter than a row raised nothing");
            }
            catch (FrameException) { }
        }
        finally { Marshal.FreeHGlobal(native); Marshal.FreeHGlobal(outNative); }
        try { camera.SetSteering("zoom", 2); Check(false, "zoom raised nothing"); }
        catch (HemiviewException e) { Check(e.Status == Status.InvalidArgument, "zoom"); }
        camera.SetSteering("pan", 40);
        Check(camera.Description.Pan == 40, "the steered pan read back");
        Direction dir;
        double u, v;
        Check(camera.PixelDirection(0, 5, 7, out dir) && camera.TilePoint(0, dir, out u, out v) &&
              Math.Abs(u - 5) < 1e-7 && Math.Abs(v - 7) < 1e-7, "a pixel's direction back to the pixel");
        Check(Camera.DetectCircle(new byte[64 * 48 * 3], PixelFormat.Rgb, 64, 48) == null, "no circle in black");
        camera.Dispose();
        try { camera.Render(new byte[1], new byte[1]); Check(false, "a disposed camera rendered"); }
        catch (ObjectDisposedException) { }
        Check(Camera.Version.Length >= 5, "a version");
        Console.WriteLine("errors: checked");
    }

    // One camera, several threads: each renders and steers it; every frame
    // is one of the renders a lone thread gives for those pans.
    static void Threads(Case[] cases, int width, int height, string reference)
    {
        var input = File.ReadAllBytes(Path.Combine(reference, "in.RGB.raw"));
        var d = Description.Default();
        d.SetSize(160, 120);
        d.Threads = 2;
        var pans = new[] { 0.0, 70.0, 140.0, 210.0 };
        var expected = new byte[pans.Length][];
        using (var lone = new Camera(d, PixelFormat.Rgb, width, height, input))
        {
            for (int i = 0; i < pans.Length; i++)
            {
                lone.SetSteering("pan", pans[i]);
                expected[i] = new byte[lone.OutputBytes];
                lone.Render(input, expected[i]);
            }
        }
        using (var camera = new Camera(d, PixelFormat.Rgb, width, height, input))
        {
            const int threadCount = 4, rounds = 25;
            var start = new Barrier(threadCount);
            var bad = new int[threadCount];
            var threads = new Thread[threadCount];
            for (int t = 0; t < threadCount; t++)
            {
                int me = t;
                threads[t] = new Thread(() =>
                {
                    var output = new byte[camera.OutputBytes];
                    start.SignalAndWait();
                    for (int r = 0; r < rounds; r++)
                    {
                        camera.SetSteering("pan", pans[(me + r) % pans.Length]);
                        camera.Render(input, output);
                        bool known = false;
                        foreach (var e in expected) known = known || Same(e, output);
                        if (!known) bad[me]++;
                    }
                });
                threads[t].Start();
            }
            foreach (var t in threads) t.Join();
            int total = 0;
            foreach (var b in bad) total += b;
            Check(total == 0, total + " frames of the threads are none of the lone renders");
        }
        Console.WriteLine("threads: 4 threads, one camera");
    }

    static int Main(string[] args)
    {
        if (args.Length != 2) { Console.WriteLine("usage: BindingTests.exe CASES.bin REFERENCE_DIR"); return 2; }
        int width, height;
        var cases = ReadTable(args[0], out width, out height);
        Layouts(cases, width, height, args[1]);
        Errors();
        Threads(cases, width, height, args[1]);
        Console.WriteLine(failures == 0 ? "dotnet binding: passed" : "dotnet binding: " + failures + " failures");
        return failures == 0 ? 0 : 1;
    }
}
