/* The device dialog's use of the discovery library, in C: load the library, bind the export, call
 * it, free the library. One line of output per call, for the tests and the benchmark to read.
 *
 *   scoutel-harness LIB get MAKE HOST PORT USER PASSWORD [keep] [get ...]...
 *     Each get loads LIB, calls ScoutelGetProp on a 206-byte record whose bytes 0..200 hold a
 *     pattern, 201, 202, 204 and 205 hold 0xEE and 203 holds 100 with keep (else 0), and frees LIB:
 *     "get make=M result=R in=A out=B keep=K type=T channels=C kept=0|1 untouched=0|1 maps=F,..."
 *     (kept: bytes 0..200 still hold the pattern; untouched: all 206 bytes as they were; maps: the
 *     files of the harness's own folder that were mapped during the call, the plug-ins).
 *   scoutel-harness LIB cycles N MAKE HOST PORT USER PASSWORD [keep]
 *     N load-call-free cycles (with keep: SdkKeep 100); after the first, the second, the middle
 *     (N/2) and the last: "cycle=I fds=F threads=T maps_kb=M heap_bytes=H" (M: the mapped memory
 *     outside the heap; H: the bytes allocated on the heap, which the heap's own mapping does not
 *     show: the allocator grows and trims it in pages), then "failures=N".
 *   scoutel-harness LIB search MAKE TIMEOUT_MS [twice] [set OLDIP USER PASSWORD IP PORT]
 *     ScoutelSearchDevice into 16 records: "search=R count=N", one "found ip=... port=... mac=...
 *     name=..." line per record (twice: a second search follows without a close); with set,
 *     ScoutelSetDevice on the found record of OLDIP with the new IP and port: "set=R"; then
 *     "badsize=R" (size 199), "nil=R" (no record) and ScoutelSearchClose: "close=R".
 * Exit status 0 when every call was made, 1 on a usage or load error. */

#include <dirent.h>
#include <dlfcn.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kRecordBytes = 206, kKeptBytes = 201, kSearchRecord = 200, kSearchSlots = 16 };

typedef int (*GetPropFn)(unsigned char, const char*, const char*, const char*, unsigned int, unsigned char*);
typedef int (*SearchDeviceFn)(unsigned char, void*, int*, int);
typedef int (*SearchCloseFn)(unsigned char);
typedef int (*SetDeviceFn)(int, const char*, const char*, void*, int);

/* As the device dialog loads it for one call: imports bound at their first call. */
static void* Open(const char* path) {
  void* lib = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!lib) fprintf(stderr, "load %s: %s\n", path, dlerror());
  return lib;
}

static void FillRecord(unsigned char* record, int keep) {
  for (int i = 0; i < kKeptBytes; ++i) record[i] = (unsigned char)(i * 7 + 3);
  record[201] = record[202] = record[204] = record[205] = 0xEE;
  record[203] = keep ? 100 : 0;
}

/* The files of the harness's folder mapped now, other than the harness: "a,b". */
static void MappedBeside(char* out, size_t size) {
  char exe[4096];
  out[0] = 0;
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = 0;
  char* slash = strrchr(exe, '/');
  if (!slash) return;
  const size_t dir_len = (size_t)(slash - exe) + 1;
  FILE* f = fopen("/proc/self/maps", "r");
  if (!f) return;
  char line[4608];
  while (fgets(line, sizeof line, f)) {
    char* path = strchr(line, '/');
    if (!path) continue;
    path[strcspn(path, "\n")] = 0;
    if (strncmp(path, exe, dir_len) != 0 || strcmp(path, exe) == 0) continue;
    const char* name = path + dir_len;
    if (strstr(out, name)) continue;
    if (strlen(out) + strlen(name) + 2 >= size) break;
    if (out[0]) strcat(out, ",");
    strcat(out, name);
  }
  fclose(f);
}

/* One load-call-free Get; -1 when the library or its export is missing. */
static int GetOnce(const char* path, int make, const char* host, int port, const char* user, const char* password,
                   unsigned char* record, char* mapped, size_t mapped_size) {
  void* lib = Open(path);
  if (!lib) return -1;
  GetPropFn get = (GetPropFn)dlsym(lib, "ScoutelGetProp");
  int result = -1;
  if (get) result = get((unsigned char)make, host, user, password, (unsigned int)port, record);
  if (mapped) MappedBeside(mapped, mapped_size);
  dlclose(lib);
  return result;
}

static int CountFds(void) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int n = 0;
  for (struct dirent* e; (e = readdir(dir)) != NULL;)
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n - 1; /* the directory's own descriptor */
}

static long StatusValue(const char* key) {
  FILE* f = fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  const size_t n = strlen(key);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, key, n) == 0) value = strtol(line + n, NULL, 10);
  fclose(f);
  return value;
}

/* The kilobytes mapped outside the heap. */
static long MappedOutsideHeapKb(void) {
  FILE* f = fopen("/proc/self/maps", "r");
  if (!f) return -1;
  char line[512];
  unsigned long total = 0;
  while (fgets(line, sizeof line, f)) {
    unsigned long from = 0, to = 0;
    if (sscanf(line, "%lx-%lx", &from, &to) == 2 && !strstr(line, "[heap]")) total += to - from;
  }
  fclose(f);
  return (long)(total / 1024);
}

static int Get(int argc, char** argv, const char* path) {
  int i = 0;
  while (i < argc) {
    if (strcmp(argv[i], "get") != 0 || i + 6 > argc) {
      fprintf(stderr, "usage: get MAKE HOST PORT USER PASSWORD [keep]\n");
      return 1;
    }
    const int make = atoi(argv[i + 1]);
    const char* host = argv[i + 2];
    const int port = atoi(argv[i + 3]);
    const char* user = argv[i + 4];
    const char* password = argv[i + 5];
    i += 6;
    int keep = 0;
    if (i < argc && strcmp(argv[i], "keep") == 0) {
      keep = 1;
      ++i;
    }
    unsigned char record[kRecordBytes], before[kRecordBytes];
    FillRecord(record, keep);
    memcpy(before, record, sizeof record);
    char mapped[1024];
    const int result = GetOnce(path, make, host, port, user, password, record, mapped, sizeof mapped);
    if (result < 0) return 1;
    printf("get make=%d result=%d in=%d out=%d keep=%d type=%d channels=%d kept=%d untouched=%d maps=%s\n", make,
           result, record[201], record[202], record[203], record[204], record[205],
           memcmp(record, before, kKeptBytes) == 0, memcmp(record, before, sizeof record) == 0, mapped);
    fflush(stdout);
  }
  return 0;
}

static int Cycles(int argc, char** argv, const char* path) {
  if (argc < 6) {
    fprintf(stderr, "usage: cycles N MAKE HOST PORT USER PASSWORD\n");
    return 1;
  }
  const int n = atoi(argv[0]);
  const int keep = argc > 6 && strcmp(argv[6], "keep") == 0;
  int failures = 0;
  for (int c = 1; c <= n; ++c) {
    unsigned char record[kRecordBytes];
    FillRecord(record, keep);
    const int result = GetOnce(path, atoi(argv[1]), argv[2], atoi(argv[3]), argv[4], argv[5], record, NULL, 0);
    if (result < 0) return 1;
    if (result != 0) ++failures;
    if (c == 1 || c == 2 || c == n / 2 || c == n) {
      printf("cycle=%d fds=%d threads=%ld maps_kb=%ld heap_bytes=%zu\n", c, CountFds(), StatusValue("Threads:"),
             MappedOutsideHeapKb(), mallinfo2().uordblks);
      fflush(stdout);
    }
  }
  printf("failures=%d\n", failures);
  return 0;
}

static void PrintFound(const unsigned char* records, int count) {
  for (int r = 0; r < count && r < kSearchSlots; ++r) {
    const unsigned char* p = records + r * kSearchRecord;
    printf("found ip=%.16s port=%d mac=%.18s name=%.100s\n", (const char*)p, p[198] | (p[199] << 8),
           (const char*)p + 32, (const char*)p + 98);
  }
}

static int Search(int argc, char** argv, const char* path) {
  if (argc < 2) {
    fprintf(stderr, "usage: search MAKE TIMEOUT_MS [twice] [set OLDIP USER PASSWORD IP PORT]\n");
    return 1;
  }
  void* lib = Open(path);
  if (!lib) return 1;
  SearchDeviceFn search = (SearchDeviceFn)dlsym(lib, "ScoutelSearchDevice");
  SearchCloseFn close_search = (SearchCloseFn)dlsym(lib, "ScoutelSearchClose");
  SetDeviceFn set_device = (SetDeviceFn)dlsym(lib, "ScoutelSetDevice");
  if (!search || !close_search || !set_device) {
    dlclose(lib);
    return 1;
  }
  const unsigned char make = (unsigned char)atoi(argv[0]);
  const int timeout_ms = atoi(argv[1]);
  int next = 2;
  const int twice = argc > next && strcmp(argv[next], "twice") == 0;
  if (twice) ++next;
  static unsigned char records[kSearchSlots * kSearchRecord];
  int count = 0;
  for (int round = 0; round < (twice ? 2 : 1); ++round) {
    memset(records, 0, sizeof records);
    count = (int)sizeof records;
    const int result = search(make, records, &count, timeout_ms);
    printf("search=%d count=%d\n", result, count);
    PrintFound(records, count);
  }
  if (argc >= next + 6 && strcmp(argv[next], "set") == 0) {
    int index = -1;
    for (int r = 0; r < count && r < kSearchSlots; ++r)
      if (strncmp((const char*)records + r * kSearchRecord, argv[next + 1], 16) == 0) index = r;
    unsigned char record[kSearchRecord];
    memset(record, 0, sizeof record);
    strncpy((char*)record, argv[next + 4], 15);
    const int port = atoi(argv[next + 5]);
    record[198] = (unsigned char)(port & 0xFF);
    record[199] = (unsigned char)(port >> 8);
    printf("set=%d index=%d\n", set_device(index, argv[next + 2], argv[next + 3], record, kSearchRecord), index);
    printf("badsize=%d\n", set_device(index, argv[next + 2], argv[next + 3], record, kSearchRecord - 1));
  }
  printf("nil=%d\n", set_device(0, "", "", NULL, kSearchRecord));
  printf("close=%d\n", close_search(make));
  fflush(stdout);
  dlclose(lib);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s LIB get|cycles|search ...\n", argv[0]);
    return 1;
  }
  const char* path = argv[1];
#if defined(__SANITIZE_ADDRESS__)
  // As in the test programs (tests/support/TestHome.cpp): pixman and libgomp, which libavcodec
  // brings in, keep their set-up to the end of the process and stay loaded past the library's
  // unload, so the leak check can still tell whose those blocks are.
  dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NODELETE);
  dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE);
#endif
  if (strcmp(argv[2], "get") == 0) return Get(argc - 2, argv + 2, path);
  if (strcmp(argv[2], "cycles") == 0) return Cycles(argc - 3, argv + 3, path);
  if (strcmp(argv[2], "search") == 0) return Search(argc - 3, argv + 3, path);
  fprintf(stderr, "unknown mode %s\n", argv[2]);
  return 1;
}
