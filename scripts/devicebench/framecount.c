/* framecount: a qemu-user TCG plugin that counts the guest instructions a program executes
 * (an inline add of 1 in front of every translated instruction, as ../shared/qemu-insncount
 * does) and tells a driver where the viewer stands in its touch loop.
 *
 *   qemu-arm -cpu arm926 -plugin framecount.so,mark=FILE,log=FILE,wait=ADDR[,poll=ADDR][,slice=ADDR][,load=ADDR][,gate=FIFO] ...
 *
 * mark=FILE   as qemu-insncount's: FILE (40 bytes) mapped shared, with the count so far, the
 *             system call being entered, the number of calls, guest threads and a sequence
 *             number that is odd while it changes, stored at every system call.
 * log=FILE    one line "W N" each time the instruction at wait= runs (the viewer starts
 *             waiting for a touch: the frame that answers the last one is on the screen), "P N"
 *             at poll= (a look at the touchscreen) and "S N" at slice= (a slice of the work
 *             done while waiting) and "L N" at load= (a file opened: in a touch, a tile
 *             loaded), N the instructions executed before it.
 * gate=FIFO   at each wait entry, after its line, the guest stops until one byte can be read
 *             from FIFO: the driver writes the next touch first, so it is there the moment
 *             the frame is complete.
 * out=FILE    at a normal end, "insns N vcpus V".
 */
#include "qemu-plugin-api.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* Beyond the calls qemu-plugin-api.h declares: a callback on one instruction. */
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS };
typedef void (*qemu_plugin_vcpu_udata_cb_t)(unsigned int vcpu_index, void *userdata);
void qemu_plugin_register_vcpu_insn_exec_cb(struct qemu_plugin_insn *insn, qemu_plugin_vcpu_udata_cb_t cb,
                                            enum qemu_plugin_cb_flags flags, void *userdata);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *insn);

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;


static volatile uint64_t *mark; /* insns, syscall, calls, vcpus, seq */
static uint64_t insns;
static unsigned vcpus;
static pid_t owner;
static const char *outpath;
static FILE *logfile;
static int gatefd = -1;
static uint64_t points[4];
static const char kinds[4] = {'W', 'P', 'S', 'L'};

static void store(int64_t num)
{
    if (!mark || getpid() != owner)
        return;
    mark[4]++;
    __sync_synchronize();
    mark[0] = insns;
    mark[1] = (uint64_t)num;
    mark[3] = vcpus;
    if (num >= 0)
        mark[2]++;
    __sync_synchronize();
    mark[4]++;
}

static void at_point(unsigned int vcpu, void *which)
{
    int k = (int)(intptr_t)which;
    if (getpid() != owner || !logfile)
        return;
    fprintf(logfile, "%c %llu\n", kinds[k], (unsigned long long)insns);
    if (k == 0) {
        fflush(logfile);
        char byte;
        if (gatefd >= 0)
            while (read(gatefd, &byte, 1) != 1)
                ;
    }
}

static void on_tb(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; i++) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        /* The point's callback runs before the add, so N excludes the point's instruction. */
        uint64_t at = qemu_plugin_insn_vaddr(insn);
        for (int k = 0; k < 4; k++)
            if (points[k] != 0 && at == points[k])
                qemu_plugin_register_vcpu_insn_exec_cb(insn, at_point, QEMU_PLUGIN_CB_NO_REGS, (void *)(intptr_t)k);
        qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &insns, 1);
    }
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1, uint64_t a2,
                       uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8)
{
    /* The log is complete before the guest sleeps in a wait or ends. */
    if (logfile && getpid() == owner)
        fflush(logfile);
    store(num);
}

static void on_vcpu(qemu_plugin_id_t id, unsigned int vcpu) { vcpus++; }

static void at_end(qemu_plugin_id_t id, void *p)
{
    if (getpid() != owner)
        return;
    if (logfile)
        fflush(logfile);
    store(-1);
    if (outpath) {
        FILE *f = fopen(outpath, "w");
        if (f) {
            fprintf(f, "insns %llu vcpus %u\n", (unsigned long long)insns, vcpus);
            fclose(f);
        }
    }
}

static int mapmark(const char *path)
{
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, 5 * sizeof(uint64_t)) != 0) {
        perror(path);
        return -1;
    }
    void *m = mmap(NULL, 5 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED) {
        perror("mmap");
        return -1;
    }
    mark = m;
    return 0;
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                           char **argv)
{
    static const char *names[4] = {"wait=", "poll=", "slice=", "load="};
    owner = getpid();
    for (int i = 0; i < argc; i++) {
        const char *a = argv[i];
        int known = 0;
        for (int k = 0; k < 4; k++)
            if (strncmp(a, names[k], strlen(names[k])) == 0) {
                points[k] = strtoull(a + strlen(names[k]), NULL, 16);
                known = 1;
            }
        if (known)
            continue;
        if (strncmp(a, "out=", 4) == 0) {
            outpath = strdup(a + 4);
        } else if (strncmp(a, "mark=", 5) == 0) {
            if (mapmark(a + 5) != 0)
                return -1;
        } else if (strncmp(a, "log=", 4) == 0) {
            if (!(logfile = fopen(a + 4, "w"))) {
                perror(a + 4);
                return -1;
            }
        } else if (strncmp(a, "gate=", 5) == 0) {
            if ((gatefd = open(a + 5, O_RDWR)) < 0) {
                perror(a + 5);
                return -1;
            }
        } else {
            fprintf(stderr, "framecount: unknown argument %s\n", a);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_init_cb(id, on_vcpu);
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_tb);
    qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
    qemu_plugin_register_atexit_cb(id, at_end, NULL);
    return 0;
}
