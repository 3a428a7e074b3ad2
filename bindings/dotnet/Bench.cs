// The 1080p view replay through the .NET binding (Hemiview.Camera's byte[]
// and IntPtr renders) and through hv_camera_render called directly by
// P/Invoke with frames described once (the C interface without the
// binding's layer), the same view of the same input, rounds taking turns;
// prints each path's best time per frame and the median of the per-round
// ratios C time / binding time (1 means the binding costs nothing). Then the
// fixed cost of a call: a 16x16 view at the same angle per pixel.
//   mono Bench.exe [FRAMES_PER_ROUND] [THREADS] [ROUNDS]
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using Hemiview;

static class Bench
{
    // hv_frame in this process's layout (88 bytes: 16 of header, three
    // planes of stride, bytes and pointer).
    [StructLayout(LayoutKind.Sequential)]
    struct RawFrame
    {
        public uint Size;
        public int Format, Width, Height;
        public long Stride0; public ulong Bytes0; public long Data0;
        public long Stride1; public ulong Bytes1; public long Data1;
        public long Stride2; public ulong Bytes2; public long Data2;
    }

    const string Lib = "hemiview_camera";
    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    static extern Status hv_camera_create(ref Description d, PixelFormat format, int w, int h, IntPtr firstFrame, out IntPtr camera);
    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    static extern Status hv_camera_destroy(IntPtr camera);
    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    static extern Status hv_frame_packed(PixelFormat format, int w, int h, IntPtr data, ulong bytes, ref RawFrame f);
    [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)]
    static extern Status hv_camera_render(IntPtr camera, ref RawFrame input, ref RawFrame output);

    const int W = 1920, H = 1080;

    static void Ok(Status s, string what)
    {
        if (s != Status.Ok) throw new Exception(what + " failed: " + s);
    }

    // One view of the 1080p input through the three paths.
    sealed class Paths : IDisposable
    {
        public Camera Camera;
        public IntPtr Raw;
        public RawFrame RawIn, RawOut;
        public byte[] InBytes, OutBytes;
        public IntPtr InNative, OutNative;
        public long InSize, OutSize, InStride, OutStride;

        public Paths(int threads, int ow, int oh, byte[] pixels)
        {
            var d = Description.Default();
            d.Pan = 30; d.Tilt = -40; d.Fov = 90.0 * ow / W;  // the same angle per pixel as the 1080p view
            d.SetSize(ow, oh);
            d.SetCenter(960, 540);
            d.SetRadius(530);
            d.Threads = threads;
            Camera = new Camera(d, PixelFormat.Rgb, W, H);
            Ok(hv_camera_create(ref d, PixelFormat.Rgb, W, H, IntPtr.Zero, out Raw), "hv_camera_create");

            InSize = pixels.LongLength;
            OutSize = Camera.OutputBytes;
            InStride = 3L * W;
            OutStride = 3L * ow;
            InBytes = (byte[])pixels.Clone();
            OutBytes = new byte[OutSize];
            InNative = Marshal.AllocHGlobal((IntPtr)InSize);
            OutNative = Marshal.AllocHGlobal((IntPtr)OutSize);
            Marshal.Copy(pixels, 0, InNative, pixels.Length);
            RawIn.Size = RawOut.Size = 88;
            Ok(hv_frame_packed(PixelFormat.Rgb, W, H, InNative, (ulong)InSize, ref RawIn), "hv_frame_packed");
            Ok(hv_frame_packed(PixelFormat.Rgb, ow, oh, OutNative, (ulong)OutSize, ref RawOut), "hv_frame_packed");
            // The maps are computed by the first render of each camera.
            Render(0, 1);
            Render(2, 1);
        }

        // 0: the binding, byte[]; 1: the binding, IntPtr; 2: hv_camera_render directly.
        public void Render(int path, int frames)
        {
            switch (path)
            {
            case 0:
                for (int f = 0; f < frames; f++) Camera.Render(InBytes, OutBytes);
                break;
            case 1:
                for (int f = 0; f < frames; f++) Camera.Render(InNative, InStride, InSize, OutNative, OutStride, OutSize);
                break;
            default:
                for (int f = 0; f < frames; f++) Ok(hv_camera_render(Raw, ref RawIn, ref RawOut), "hv_camera_render");
                break;
            }
        }

        public void Dispose()
        {
            Camera.Dispose();
            hv_camera_destroy(Raw);
            Marshal.FreeHGlobal(InNative);
            Marshal.FreeHGlobal(OutNative);
        }
    }

    static double Median(double[] v)
    {
        var s = (double[])v.Clone();
        Array.Sort(s);
        int n = s.Length;
        return n % 2 == 1 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }

    // Best milliseconds per frame of each path, and the median per-round
    // ratios C / byte[] and C / IntPtr.
    static void Rounds(Paths p, int frames, int rounds, double[] best, out double ratioBytes, out double ratioPtr)
    {
        var rb = new double[rounds];
        var rp = new double[rounds];
        var ms = new double[3];
        for (int i = 0; i < 3; i++) best[i] = double.MaxValue;
        var watch = new Stopwatch();
        for (int round = 0; round < rounds; round++)
        {
            // Each path goes first, second and third in turn.
            for (int k = 0; k < 3; k++)
            {
                int path = (k + round) % 3;
                watch.Restart();
                p.Render(path, frames);
                watch.Stop();
                ms[path] = watch.Elapsed.TotalMilliseconds / frames;
                best[path] = Math.Min(best[path], ms[path]);
            }
            rb[round] = ms[2] / ms[0];
            rp[round] = ms[2] / ms[1];
        }
        ratioBytes = Median(rb);
        ratioPtr = Median(rp);
    }

    static int Main(string[] args)
    {
        int frames = args.Length > 0 ? int.Parse(args[0]) : 60;
        int threads = args.Length > 1 ? int.Parse(args[1]) : 1;
        int rounds = args.Length > 2 ? Math.Max(1, int.Parse(args[2])) : 15;
        var pixels = new byte[3 * W * H];
        for (long i = 0; i < pixels.LongLength; i++) pixels[i] = (byte)(i * 7 + (i >> 9));

        var best = new double[3];
        double rb, rp;
        using (var big = new Paths(threads, W, H, pixels))
        {
            Rounds(big, frames, rounds, best, out rb, out rp);
            Console.WriteLine(string.Format(
                "1080p RGB view replay, bilinear, {0} thread(s), {1} rounds of {2} frames: C (P/Invoke) {3:F3} ms/frame, " +
                "binding byte[] {4:F3} ms/frame, binding IntPtr {5:F3} ms/frame; median of the rounds' ratios " +
                "(C / binding): byte[] {6:F3}, IntPtr {7:F3}",
                threads, rounds, frames, best[2], best[0], best[1], rb, rp));
        }
        using (var small = new Paths(threads, 16, 16, pixels))
        {
            Rounds(small, 20000, rounds, best, out rb, out rp);
            Console.WriteLine(string.Format(
                "16x16 view at the same scale, {0} thread(s): C (P/Invoke) {1:F2} us/call, binding byte[] {2:F2} us/call, " +
                "binding IntPtr {3:F2} us/call (the binding adds {4:F2} and {5:F2} us a call)",
                threads, best[2] * 1000, best[0] * 1000, best[1] * 1000, (best[0] - best[2]) * 1000, (best[1] - best[2]) * 1000));
        }
        return 0;
    }
}
