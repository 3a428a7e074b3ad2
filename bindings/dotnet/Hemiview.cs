// The .NET binding of hemiview's camera layer: the C interface of
// hemiview_c.h (hemiview_camera.dll on Windows, x86 or x64 as the process
// is; libhemiview.so on Mono under Linux, through Hemiview.dll.config).
// Every call that fails raises a HemiviewException (FrameException for
// frames that do not fit) with the library's message.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Hemiview
{
    public enum Status : int
    {
        Ok = 0, InvalidArgument = 1, NullPointer = 2, BadHandle = 3, StructSize = 4, Frame = 5, NotFound = 6,
        OutOfMemory = 7, Internal = 8,
    }

    public enum PixelFormat : int
    {
        Gray8 = 0, Rgb = 1, Bgr = 2, Rgba = 3, Bgra = 4, Argb = 5, Abgr = 6, Rgbx = 7, Bgrx = 8, Xrgb = 9, Xbgr = 10,
        I420 = 11, Yv12 = 12, Nv12 = 13, Nv21 = 14,
    }

    public enum Layout : int { View = 0, Panorama = 1, DoublePanorama = 2, Quad = 3 }
    public enum Lens : int { Equidistant = 0, Equisolid = 1, Orthographic = 2, Stereographic = 3, Polynomial = 4, Classic = 5 }
    public enum Mount : int { Ceiling = 0, Floor = 1, Wall = 2 }
    public enum Interpolation : int { Nearest = 0, Bilinear = 1, Bicubic = 2, Lanczos = 3 }
    public enum Projection : int { Equirectangular = 0, Cylindrical = 1 }
    public enum ColorRange : int { Limited = 0, Full = 1 }

    // Which optional values a Description gives (hv_description.given).
    [Flags]
    public enum Given : uint
    {
        None = 0, Size = 0x1, Start = 0x2, Span = 0x4, Low = 0x8, High = 0x10, Projection = 0x20, Ptz = 0x40,
        Center = 0x80, Radius = 0x100,
    }

    public class HemiviewException : Exception
    {
        public Status Status { get; private set; }
        public HemiviewException(Status status, string message) : base(message) { Status = status; }
    }

    // A frame whose format, size, planes or strides do not fit the camera.
    public class FrameException : HemiviewException
    {
        public FrameException(string message) : base(Status.Frame, message) { }
    }

    // A camera as a user describes it (hv_description; docs/camera.md). Start
    // from Description.Default() and set what the user gave; optional values
    // are set with their methods, which mark them given.
    [StructLayout(LayoutKind.Sequential)]
    public struct Description
    {
        public uint Size;
        public Layout Layout;
        public int Width, Height;
        public Given Given;
        public Projection Projection;
        public Lens Lens;
        public Mount Mount;
        public Interpolation Interpolation;
        public ColorRange ColorRange;
        public int Threads;
        public uint Flags;  // NoAntialias: minified pixels take one sample; CompactMap: about 1.75 bytes of map a pixel
        public const uint NoAntialias = 0x1;
        public const uint CompactMap = 0x2;
        public double Pan, Tilt, Fov;
        public double Start, Span, Low, High;
        public double PtzPan, PtzTilt, PtzZoom;
        public double LensFov;
        public double Focal;
        public double K1, K2, K3, K4;
        public double CenterX, CenterY, Radius;
        public double Yaw, Pitch, Roll;

        public static Description Default()
        {
            var d = new Description();
            d.Size = (uint)Marshal.SizeOf(typeof(Description));
            Native.Check(Native.hv_description_init(ref d));
            return d;
        }

        public void SetSize(int width, int height) { Width = width; Height = height; Given |= Given.Size; }
        public void SetStart(double value) { Start = value; Given |= Given.Start; }
        public void SetSpan(double value) { Span = value; Given |= Given.Span; }
        public void SetLow(double value) { Low = value; Given |= Given.Low; }
        public void SetHigh(double value) { High = value; Given |= Given.High; }
        public void SetProjection(Projection value) { Projection = value; Given |= Given.Projection; }
        public void SetPtz(double pan, double tilt, double zoom) { PtzPan = pan; PtzTilt = tilt; PtzZoom = zoom; Given |= Given.Ptz; }
        public void SetCenter(double x, double y) { CenterX = x; CenterY = y; Given |= Given.Center; }
        public void SetRadius(double value) { Radius = value; Given |= Given.Radius; }

        // Raises HemiviewException naming the value the layer refuses.
        public void Check() { Native.Check(Native.hv_description_check(ref this)); }
    }

    [StructLayout(LayoutKind.Sequential)]
    public struct Circle { public double CenterX, CenterY, Radius; }

    [StructLayout(LayoutKind.Sequential)]
    public struct Direction { public double East, North, Up; }

    [StructLayout(LayoutKind.Sequential)]
    public struct CameraInfo
    {
        public uint Size;
        public PixelFormat Format;
        public int InputWidth, InputHeight, OutputWidth, OutputHeight, TileCount, Threads;
        public Circle Circle;
    }

    // hv_frame, with room for the 32-bit or the 64-bit plane layout (24
    // bytes each way): 16 bytes of header and three planes.
    [StructLayout(LayoutKind.Sequential)]
    internal struct NativeFrame
    {
        public uint Size;
        public PixelFormat Format;
        public int Width, Height;
        public long Stride0; public ulong Bytes0; public long Data0;
        public long Stride1; public ulong Bytes1; public long Data1;
        public long Stride2; public ulong Bytes2; public long Data2;
        public const uint NativeSize = 88;
    }

    internal static class Native
    {
        const string Lib = "hemiview_camera";

        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern IntPtr hv_version();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern IntPtr hv_last_error();
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_description_init(ref Description d);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_description_check(ref Description d);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_detect_circle(ref NativeFrame f, out Circle c);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_frame_bytes(PixelFormat format, int w, int h, out ulong bytes);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_frame_packed(PixelFormat format, int w, int h, IntPtr data, ulong bytes, ref NativeFrame f);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_frame_fill_black(ref NativeFrame f, ColorRange range);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_camera_create(ref Description d, PixelFormat format, int w, int h, IntPtr firstFrame, out CameraHandle camera);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_camera_destroy(IntPtr camera);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_camera_render(CameraHandle camera, ref NativeFrame input, ref NativeFrame output);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_camera_steer(CameraHandle camera, ref Description d);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi)] internal static extern Status hv_camera_set_steering(CameraHandle camera, string name, double value);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_camera_description(CameraHandle camera, ref Description d);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_camera_info_get(CameraHandle camera, ref CameraInfo info);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_camera_pixel_direction(CameraHandle camera, int tile, double u, double v, out Direction d, out double x, out double y, out int found);
        [DllImport(Lib, CallingConvention = CallingConvention.Cdecl)] internal static extern Status hv_camera_tile_point(CameraHandle camera, int tile, ref Direction d, out double u, out double v, out int found);

        internal static string Utf8(IntPtr p)
        {
            if (p == IntPtr.Zero) return "";
            int n = 0;
            while (Marshal.ReadByte(p, n) != 0) n++;
            var bytes = new byte[n];
            Marshal.Copy(p, bytes, 0, n);
            return Encoding.UTF8.GetString(bytes);
        }

        internal static void Check(Status status)
        {
            if (status == Status.Ok) return;
            string message = Utf8(hv_last_error());
            if (status == Status.Frame) throw new FrameException(message);
            throw new HemiviewException(status, message);
        }

        // A packed frame over pinned or native memory.
        internal static NativeFrame Packed(PixelFormat format, int width, int height, IntPtr data, ulong bytes)
        {
            var f = new NativeFrame();
            f.Size = NativeFrame.NativeSize;
            Check(hv_frame_packed(format, width, height, data, bytes, ref f));
            return f;
        }

        // One plane at a stride: the C struct's plane 0, in the layout of
        // this process's pointer width.
        internal static NativeFrame Strided(PixelFormat format, int width, int height, IntPtr data, long stride, ulong bytes)
        {
            var f = new NativeFrame();
            f.Size = NativeFrame.NativeSize;
            f.Format = format;
            f.Width = width;
            f.Height = height;
            f.Stride0 = stride;
            f.Bytes0 = bytes;
            // 32-bit: a 4-byte pointer and 4 reserved bytes (0); 64-bit: the pointer.
            f.Data0 = IntPtr.Size == 8 ? data.ToInt64() : (long)(uint)data.ToInt32();
            return f;
        }
    }

    // The handle of a camera; the library's camera is destroyed when it is
    // released (Dispose, or the finaliser).
    public sealed class CameraHandle : SafeHandle
    {
        public CameraHandle() : base(IntPtr.Zero, true) { }
        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }
        protected override bool ReleaseHandle() { return Native.hv_camera_destroy(handle) == Status.Ok; }
    }

    // One camera: a description resolved for input frames of a format and
    // size. Its methods may be called from several threads: each call is
    // done whole before the next on the same camera begins.
    public sealed class Camera : IDisposable
    {
        readonly CameraHandle handle;
        readonly CameraInfo info;

        public static string Version { get { return Native.Utf8(Native.hv_version()); } }

        // firstFrame (a tightly packed frame, or null) completes a circle the
        // description does not give.
        public Camera(Description description, PixelFormat format, int inputWidth, int inputHeight, byte[] firstFrame = null)
        {
            CameraHandle h;
            if (firstFrame == null)
            {
                Native.Check(Native.hv_camera_create(ref description, format, inputWidth, inputHeight, IntPtr.Zero, out h));
            }
            else
            {
                var pin = GCHandle.Alloc(firstFrame, GCHandleType.Pinned);
                var frame = IntPtr.Zero;
                try
                {
                    var f = Native.Packed(format, inputWidth, inputHeight, pin.AddrOfPinnedObject(), (ulong)firstFrame.LongLength);
                    frame = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(NativeFrame)));
                    Marshal.StructureToPtr(f, frame, false);
                    Native.Check(Native.hv_camera_create(ref description, format, inputWidth, inputHeight, frame, out h));
                }
                finally
                {
                    if (frame != IntPtr.Zero) Marshal.FreeHGlobal(frame);
                    pin.Free();
                }
            }
            handle = h;
            var i = new CameraInfo();
            i.Size = (uint)Marshal.SizeOf(typeof(CameraInfo));
            Native.Check(Native.hv_camera_info_get(handle, ref i));
            info = i;
        }

        public CameraInfo Info { get { Alive(); return info; } }
        public int OutputWidth { get { return Info.OutputWidth; } }
        public int OutputHeight { get { return Info.OutputHeight; } }
        // The bytes of a tightly packed output frame.
        public long OutputBytes { get { return FrameBytes(info.Format, OutputWidth, OutputHeight); } }

        // The description as resolved (circle, size, a panorama's range).
        public Description Description
        {
            get
            {
                Alive();
                var d = new Description();
                d.Size = (uint)Marshal.SizeOf(typeof(Description));
                Native.Check(Native.hv_camera_description(handle, ref d));
                return d;
            }
        }

        // Renders tightly packed frames of the camera's format.
        public void Render(byte[] input, byte[] output)
        {
            Alive();
            if (input == null) throw new ArgumentNullException("input");
            if (output == null) throw new ArgumentNullException("output");
            var pinIn = GCHandle.Alloc(input, GCHandleType.Pinned);
            var pinOut = GCHandle.Alloc(output, GCHandleType.Pinned);
            try
            {
                var i = Native.Packed(info.Format, info.InputWidth, info.InputHeight, pinIn.AddrOfPinnedObject(), (ulong)input.LongLength);
                var o = Native.Packed(info.Format, info.OutputWidth, info.OutputHeight, pinOut.AddrOfPinnedObject(), (ulong)output.LongLength);
                Native.Check(Native.hv_camera_render(handle, ref i, ref o));
            }
            finally
            {
                pinOut.Free();
                pinIn.Free();
            }
        }

        // Renders frames of a packed (one-plane) format in native memory,
        // rows `stride` bytes apart, `bytes` bytes from the first.
        public void Render(IntPtr input, long inputStride, long inputBytes, IntPtr output, long outputStride, long outputBytes)
        {
            Alive();
            if (inputBytes < 0 || outputBytes < 0) throw new ArgumentOutOfRangeException("bytes");
            var i = Native.Strided(info.Format, info.InputWidth, info.InputHeight, input, inputStride, (ulong)inputBytes);
            var o = Native.Strided(info.Format, info.OutputWidth, info.OutputHeight, output, outputStride, (ulong)outputBytes);
            Native.Check(Native.hv_camera_render(handle, ref i, ref o));
        }

        // Steers to the angles, ranges and orientation of a description of
        // the same camera.
        public void Steer(Description description) { Alive(); Native.Check(Native.hv_camera_steer(handle, ref description)); }
        // "pan", "tilt", "fov", "start", "span", "low" or "high".
        public void SetSteering(string name, double value)
        {
            Alive();
            if (name == null) throw new ArgumentNullException("name");
            Native.Check(Native.hv_camera_set_steering(handle, name, value));
        }

        // The world direction a tile pixel shows; false when it shows none.
        public bool PixelDirection(int tile, double u, double v, out Direction direction)
        {
            Alive();
            double x, y;
            int found;
            Native.Check(Native.hv_camera_pixel_direction(handle, tile, u, v, out direction, out x, out y, out found));
            return (found & 1) != 0;
        }

        // The tile pixel that shows a direction; false outside the tile.
        public bool TilePoint(int tile, Direction direction, out double u, out double v)
        {
            Alive();
            int found;
            Native.Check(Native.hv_camera_tile_point(handle, tile, ref direction, out u, out v, out found));
            return found != 0;
        }

        public static long FrameBytes(PixelFormat format, int width, int height)
        {
            ulong bytes;
            Native.Check(Native.hv_frame_bytes(format, width, height, out bytes));
            return (long)bytes;
        }

        // Writes the layer's black into a tightly packed frame.
        public static void FillBlack(byte[] frame, PixelFormat format, int width, int height, ColorRange range)
        {
            if (frame == null) throw new ArgumentNullException("frame");
            var pin = GCHandle.Alloc(frame, GCHandleType.Pinned);
            try
            {
                var f = Native.Packed(format, width, height, pin.AddrOfPinnedObject(), (ulong)frame.LongLength);
                Native.Check(Native.hv_frame_fill_black(ref f, range));
            }
            finally { pin.Free(); }
        }

        // The circle of a tightly packed frame, rounded to whole pixels; null
        // when the frame shows none.
        public static Circle? DetectCircle(byte[] frame, PixelFormat format, int width, int height)
        {
            if (frame == null) throw new ArgumentNullException("frame");
            var pin = GCHandle.Alloc(frame, GCHandleType.Pinned);
            try
            {
                var f = Native.Packed(format, width, height, pin.AddrOfPinnedObject(), (ulong)frame.LongLength);
                Circle c;
                var status = Native.hv_detect_circle(ref f, out c);
                if (status == Status.NotFound) return null;
                Native.Check(status);
                return c;
            }
            finally { pin.Free(); }
        }

        void Alive()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("Hemiview.Camera");
        }

        public void Dispose() { handle.Dispose(); }
    }
}
