/* What the X screen shows after a click or a key, for the page benchmarks: the input goes in
 * through XTest as a user's would, and a part of the screen is then read again and again
 * (MIT-SHM where the server has it) until a time is up. Each capture that differs from the
 * one before is kept with the moment its read ended; at the end every kept frame is set
 * against the last one (the settled screen) and against the one before the input.
 *
 * Reads one command a line on standard input, answers one JSON line each on standard output:
 *
 *   where WINDOW             the window's inside on the screen: {"x", "y", "width", "height"}
 *   click X Y W H CX CY MS   left click at (CX, CY), then watch the box X Y W H for MS ms
 *   key X Y W H KEYSYM MS    press and release KEYSYM (a name such as "a" or "Return"), then
 *                            watch likewise
 *   still X Y W H QUIET MS   wait until the box has stayed as it is (up to TOLERANCE unlike
 *                            pixels: a blinking caret) for QUIET ms, or MS ms have gone by;
 *                            answers {"still": true or false, "t": ms waited}
 *
 * Answer: {"captures": n, "span": ms, "frames": [{"t": ms after the input, "final": pixels
 * unlike the settled frame, "before": pixels unlike the frame before the input, "peak": the
 * largest step of any channel from that frame}, ...]}, where a pixel is unlike when any channel
 * differs by more than 8. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum { kMaxFrames = 96, kThreshold = 8, kStillTolerance = 400 };

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

typedef struct {
  Display* display;
  Window root;
  int shm;
  XShmSegmentInfo info;
  XImage* image;
  int w, h;
} Grabber;

static void grabber_close(Grabber* g) {
  if (!g->image) return;
  if (g->shm) {
    XShmDetach(g->display, &g->info);
    XDestroyImage(g->image);
    shmdt(g->info.shmaddr);
    shmctl(g->info.shmid, IPC_RMID, NULL);
  } else {
    XDestroyImage(g->image);
  }
  g->image = NULL;
}

static int grabber_open(Grabber* g, int w, int h) {
  if (g->image && g->w == w && g->h == h) return 1;
  grabber_close(g);
  g->w = w;
  g->h = h;
  if (!g->shm) return 1;
  int screen = DefaultScreen(g->display);
  g->image = XShmCreateImage(g->display, DefaultVisual(g->display, screen),
                             (unsigned)DefaultDepth(g->display, screen), ZPixmap, NULL, &g->info,
                             (unsigned)w, (unsigned)h);
  if (!g->image) return 0;
  g->info.shmid =
      shmget(IPC_PRIVATE, (size_t)g->image->bytes_per_line * (size_t)h, IPC_CREAT | 0600);
  if (g->info.shmid < 0) return 0;
  g->info.shmaddr = g->image->data = shmat(g->info.shmid, NULL, 0);
  g->info.readOnly = False;
  if (!XShmAttach(g->display, &g->info)) return 0;
  XSync(g->display, False);
  return 1;
}

/* The box's pixels, 4 bytes each, into `out` (w * h * 4 bytes). */
static int grab(Grabber* g, int x, int y, unsigned char* out) {
  XImage* image = g->image;
  if (g->shm) {
    if (!XShmGetImage(g->display, g->root, image, x, y, AllPlanes)) return 0;
  } else {
    image =
        XGetImage(g->display, g->root, x, y, (unsigned)g->w, (unsigned)g->h, AllPlanes, ZPixmap);
    if (!image) return 0;
  }
  for (int row = 0; row < g->h; ++row)
    memcpy(out + (size_t)row * (size_t)g->w * 4, image->data + (size_t)row * image->bytes_per_line,
           (size_t)g->w * 4);
  if (!g->shm) XDestroyImage(image);
  return 1;
}

/* Pixels of a and b unlike each other; the largest step of any channel into *peak. */
static long unlike_peak(const unsigned char* a, const unsigned char* b, size_t pixels, int* peak) {
  long count = 0;
  int top = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const unsigned char* p = a + i * 4;
    const unsigned char* q = b + i * 4;
    int over = 0;
    for (int k = 0; k < 3; ++k) {
      const int step = abs((int)p[k] - (int)q[k]);
      if (step > top) top = step;
      if (step > kThreshold) over = 1;
    }
    count += over;
  }
  if (peak) *peak = top;
  return count;
}

static long unlike(const unsigned char* a, const unsigned char* b, size_t pixels) {
  return unlike_peak(a, b, pixels, NULL);
}

static void watch(Grabber* g, int x, int y, int w, int h, double ms, void (*input)(Display*, void*),
                  void* input_arg) {
  if (w <= 0 || h <= 0 || !grabber_open(g, w, h)) {
    printf("{\"error\": \"cannot read the screen\"}\n");
    return;
  }
  const size_t bytes = (size_t)w * (size_t)h * 4;
  unsigned char* before = malloc(bytes);
  unsigned char* current = malloc(bytes);
  unsigned char* frames[kMaxFrames];
  double times[kMaxFrames];
  int kept = 0;
  if (!before || !current || !grab(g, x, y, before)) {
    printf("{\"error\": \"cannot read the screen\"}\n");
    free(before);
    free(current);
    return;
  }
  input(g->display, input_arg);
  const double t0 = now_ms();
  long captures = 0;
  const unsigned char* last = before;
  for (;;) {
    if (!grab(g, x, y, current)) break;
    const double t = now_ms() - t0;
    ++captures;
    if (memcmp(current, last, bytes) != 0 && kept < kMaxFrames) {
      frames[kept] = malloc(bytes);
      if (!frames[kept]) break;
      memcpy(frames[kept], current, bytes);
      times[kept] = t;
      last = frames[kept];
      ++kept;
    }
    if (t >= ms) break;
  }
  const double span = now_ms() - t0;
  /* The settled screen: the last capture (unchanged since the last kept frame, or that one). */
  printf("{\"captures\": %ld, \"span\": %.3f, \"frames\": [", captures, span);
  for (int i = 0; i < kept; ++i) {
    int peak = 0;
    const long from_before = unlike_peak(frames[i], before, bytes / 4, &peak);
    printf("%s{\"t\": %.3f, \"final\": %ld, \"before\": %ld, \"peak\": %d}", i ? ", " : "",
           times[i], unlike(frames[i], current, bytes / 4), from_before, peak);
    free(frames[i]);
  }
  printf("]}\n");
  free(before);
  free(current);
}

static void still(Grabber* g, int x, int y, int w, int h, double quiet, double ms) {
  if (w <= 0 || h <= 0 || !grabber_open(g, w, h)) {
    printf("{\"error\": \"cannot read the screen\"}\n");
    return;
  }
  const size_t bytes = (size_t)w * (size_t)h * 4;
  unsigned char* last = malloc(bytes);
  unsigned char* current = malloc(bytes);
  const double t0 = now_ms();
  double since = t0;
  int ok = last && current && grab(g, x, y, last);
  int settled = 0;
  while (ok) {
    const struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, NULL);
    if (!grab(g, x, y, current)) break;
    const double t = now_ms();
    if (unlike(current, last, bytes / 4) > kStillTolerance) {
      unsigned char* swap = last;
      last = current;
      current = swap;
      since = t;
    }
    if (t - since >= quiet) {
      settled = 1;
      break;
    }
    if (t - t0 >= ms) break;
  }
  printf("{\"still\": %s, \"t\": %.3f}\n", settled ? "true" : "false", now_ms() - t0);
  free(last);
  free(current);
}

typedef struct {
  int x, y;
} Point;

static void click(Display* d, void* arg) {
  const Point* p = arg;
  XTestFakeMotionEvent(d, -1, p->x, p->y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
}

static void key(Display* d, void* arg) {
  const KeyCode code = *(const KeyCode*)arg;
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  XSync(d, False);
}

int main(void) {
  Grabber g = {0};
  g.display = XOpenDisplay(NULL);
  if (!g.display) {
    fprintf(stderr, "screen_watch: cannot open the display\n");
    return 1;
  }
  int event, error, major, minor;
  if (!XTestQueryExtension(g.display, &event, &error, &major, &minor)) {
    fprintf(stderr, "screen_watch: the display has no XTest\n");
    return 1;
  }
  g.root = DefaultRootWindow(g.display);
  g.shm = XShmQueryExtension(g.display);
  setvbuf(stdout, NULL, _IOLBF, 0);
  char line[512];
  while (fgets(line, sizeof line, stdin)) {
    int x, y, w, h, cx, cy;
    double ms, quiet;
    char name[64];
    unsigned long id;
    if (sscanf(line, "where %lu", &id) == 1) {
      XWindowAttributes attributes;
      Window child;
      if (!XGetWindowAttributes(g.display, (Window)id, &attributes) ||
          !XTranslateCoordinates(g.display, (Window)id, g.root, 0, 0, &x, &y, &child)) {
        printf("{\"error\": \"no window %lu\"}\n", id);
        continue;
      }
      printf("{\"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d}\n", x, y, attributes.width,
             attributes.height);
    } else if (sscanf(line, "click %d %d %d %d %d %d %lf", &x, &y, &w, &h, &cx, &cy, &ms) == 7) {
      Point p = {cx, cy};
      watch(&g, x, y, w, h, ms, click, &p);
    } else if (sscanf(line, "key %d %d %d %d %63s %lf", &x, &y, &w, &h, name, &ms) == 6) {
      const KeySym sym = XStringToKeysym(name);
      KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(g.display, sym);
      if (!code) {
        printf("{\"error\": \"no key %s\"}\n", name);
        continue;
      }
      watch(&g, x, y, w, h, ms, key, &code);
    } else if (sscanf(line, "still %d %d %d %d %lf %lf", &x, &y, &w, &h, &quiet, &ms) == 6) {
      still(&g, x, y, w, h, quiet, ms);
    } else {
      printf("{\"error\": \"unknown command\"}\n");
    }
  }
  grabber_close(&g);
  XCloseDisplay(g.display);
  return 0;
}
