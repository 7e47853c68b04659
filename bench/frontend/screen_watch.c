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
 *   enter X Y W H KEYSYM SHARE MS
 *                            press and release KEYSYM, then read the box until at least SHARE
 *                            (0..1) of it is unlike the capture before the key (a new screen,
 *                            such as the notes after an unlock), or MS ms have gone by; that
 *                            capture is the mark the next two commands count from. Answers
 *                            {"shown": true or false, "t": ms from the key, "share": the most
 *                            of the box seen unlike}
 *   type X Y W H AFTER INTERVAL N TAIL KEYSYM...
 *                            AFTER ms after the mark (at once when AFTER < 0), press and release
 *                            N keys, one every INTERVAL ms, going round the KEYSYMs; the box is
 *                            read all the while and TAIL ms past the last key. Answers {"start":
 *                            ms after the mark, "keys": [ms of each key], "changes": [ms of each
 *                            capture unlike the one before]}, times from the first key
 *   clickat X Y W H CX CY AFTER MS
 *                            as click, AFTER ms after the mark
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
#include <math.h>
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

/* The size of the box's pixels, or 0 (answered as an error) when it cannot be read. */
static size_t box_bytes(Grabber* g, int w, int h) {
  if (w <= 0 || h <= 0 || !grabber_open(g, w, h)) {
    printf("{\"error\": \"cannot read the screen\"}\n");
    return 0;
  }
  return (size_t)w * (size_t)h * 4;
}

static void watch(Grabber* g, int x, int y, int w, int h, double ms, void (*input)(Display*, void*),
                  void* input_arg) {
  const size_t bytes = box_bytes(g, w, h);
  if (!bytes) return;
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
  const size_t bytes = box_bytes(g, w, h);
  if (!bytes) return;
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

/* The moment `enter` saw its new screen, on the monotonic clock. */
static double mark_ms = 0;

static void sleep_until(double t) {
  const double left = t - now_ms();
  if (left <= 0) return;
  const struct timespec pause = {(time_t)(left / 1e3), (long)(fmod(left, 1e3) * 1e6)};
  nanosleep(&pause, NULL);
}

static KeyCode code_of(Display* d, const char* name) {
  const KeySym sym = XStringToKeysym(name);
  return sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
}

static void enter(Grabber* g, int x, int y, int w, int h, KeyCode code, double share, double ms) {
  const size_t bytes = box_bytes(g, w, h);
  if (!bytes) return;
  unsigned char* before = malloc(bytes);
  unsigned char* current = malloc(bytes);
  int shown = 0;
  long most = 0;
  double t0 = now_ms();
  if (before && current && grab(g, x, y, before)) {
    key(g->display, &code);
    t0 = now_ms();
    while (now_ms() - t0 < ms && grab(g, x, y, current)) {
      const long n = unlike(current, before, bytes / 4);
      if (n > most) most = n;
      if ((double)n >= share * (double)(bytes / 4)) {
        shown = 1;
        break;
      }
    }
  }
  mark_ms = now_ms();
  printf("{\"shown\": %s, \"t\": %.3f, \"share\": %.4f}\n", shown ? "true" : "false", mark_ms - t0,
         (double)most / (double)(bytes / 4));
  free(before);
  free(current);
}

enum { kMaxKeys = 256, kMaxChanges = 4096 };

static void type_keys(Grabber* g, int x, int y, int w, int h, double after, double interval, int n,
                      double tail, const KeyCode* codes, int ncodes) {
  if (w <= 0 || h <= 0 || n <= 0 || n > kMaxKeys || !grabber_open(g, w, h)) {
    printf("{\"error\": \"cannot read the screen or too many keys\"}\n");
    return;
  }
  const size_t bytes = (size_t)w * (size_t)h * 4;
  unsigned char* last = malloc(bytes);
  unsigned char* current = malloc(bytes);
  static double keys[kMaxKeys];
  static double changes[kMaxChanges];
  int changed = 0;
  if (!last || !current) {
    printf("{\"error\": \"out of memory\"}\n");
    free(last);
    free(current);
    return;
  }
  if (after >= 0) sleep_until(mark_ms + after);
  const double t0 = now_ms();
  const double start = t0 - mark_ms;
  int ok = grab(g, x, y, last);
  int sent = 0;
  while (ok) {
    const double t = now_ms() - t0;
    if (sent < n && t >= sent * interval) {
      KeyCode code = codes[sent % ncodes];
      keys[sent] = now_ms() - t0;
      key(g->display, &code);
      ++sent;
    }
    if (!grab(g, x, y, current)) break;
    if (memcmp(current, last, bytes) != 0) {
      if (changed < kMaxChanges) changes[changed++] = now_ms() - t0;
      unsigned char* swap = last;
      last = current;
      current = swap;
    }
    if (sent == n && now_ms() - t0 >= keys[n - 1] + tail) break;
  }
  printf("{\"start\": %.3f, \"keys\": [", start);
  for (int i = 0; i < sent; ++i) printf("%s%.3f", i ? ", " : "", keys[i]);
  printf("], \"changes\": [");
  for (int i = 0; i < changed; ++i) printf("%s%.3f", i ? ", " : "", changes[i]);
  printf("]}\n");
  free(last);
  free(current);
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
    } else if (sscanf(line, "enter %d %d %d %d %63s %lf %lf", &x, &y, &w, &h, name, &quiet, &ms) ==
               7) {
      const KeyCode code = code_of(g.display, name);
      if (!code) {
        printf("{\"error\": \"no key %s\"}\n", name);
        continue;
      }
      enter(&g, x, y, w, h, code, quiet, ms);
    } else if (strncmp(line, "type ", 5) == 0) {
      double after, interval, tail;
      int n, used = 0;
      KeyCode codes[16];
      int ncodes = 0;
      if (sscanf(line, "type %d %d %d %d %lf %lf %d %lf%n", &x, &y, &w, &h, &after, &interval, &n,
                 &tail, &used) != 8) {
        printf("{\"error\": \"type X Y W H AFTER INTERVAL N TAIL KEYSYM...\"}\n");
        continue;
      }
      int bad = 0;
      for (char* rest = line + used; ncodes < 16 && sscanf(rest, "%63s%n", name, &used) == 1;
           rest += used) {
        codes[ncodes] = code_of(g.display, name);
        if (!codes[ncodes]) bad = 1;
        ++ncodes;
      }
      if (bad || ncodes == 0) {
        printf("{\"error\": \"no such key in %s\"}\n", line + 5);
        continue;
      }
      type_keys(&g, x, y, w, h, after, interval, n, tail, codes, ncodes);
    } else if (sscanf(line, "clickat %d %d %d %d %d %d %lf %lf", &x, &y, &w, &h, &cx, &cy, &quiet,
                      &ms) == 8) {
      Point p = {cx, cy};
      sleep_until(mark_ms + quiet);
      watch(&g, x, y, w, h, ms, click, &p);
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
