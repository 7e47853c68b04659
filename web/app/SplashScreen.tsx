// The loading view shown until the start-up hand-off has chosen a space file.
export function SplashScreen() {
  return (
    <div className="flex h-screen w-screen items-center justify-center bg-white font-sans z-50">
      <div className="flex flex-col items-center gap-4">
        <img src="/logo.png" alt="Tolvasse Logo" className="h-10 w-10 opacity-50 animate-pulse" />
        <div className="animate-pulse text-gray-400 tracking-widest text-xs uppercase font-bold">Scanning Space Matrix...</div>
      </div>
    </div>
  );
}

export default SplashScreen;
