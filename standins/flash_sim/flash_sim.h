// In-memory NOR and NAND flash behind the store's flash seam, for tests and
// benchmarks.
//
// Each device is named by a path and keeps the rules of real flash:
// - erase sets whole erase blocks to 0xFF; the region must start and end on
//   erase-block boundaries and lie inside the device, else EINVAL; erasing a
//   bad block fails with EIO, as the NAND drivers do;
// - programming can only clear bits: a write ANDs into what is there, so a
//   write without an erase corrupts, on NOR and NAND alike;
// - NAND writes must start and end on page boundaries (EINVAL), and a write
//   into a bad block fails with EIO;
// - reads and writes move the descriptor's position like read(2)/write(2);
//   a read at the end returns 0, a write past the end fails with ENOSPC.
//
// Options of a device add what some real drivers do (see Geometry):
// top-down block protection driven by MEMLOCK/MEMUNLOCK, and erases that run
// block by block.
//
// Every device is an MTD character device node: stat_path() and fstat()
// show the node's inode and the device's number, which two names of one
// node (a symlink or hard link, see add_link) share, and a second node of
// the same device (add_node) shares only the device number. open_lock()
// opens the device's own object, as the kernel has one per device number
// (its directory in sysfs), which every node of the device shares. flock()
// keeps shared and exclusive locks per file as the kernel does: per node,
// or on that object. A conflicting request fails with EWOULDBLOCK (with
// LOCK_NB; without it, since nothing could ever release the lock, with
// EDEADLK); closing a descriptor drops its lock.
//
// Faults can be injected into any call, and power can be cut at a chosen
// erase or write (see PowerCut). While the power is off every call fails
// with EIO until reboot(); the content stays as the cut left it.
#pragma once

#include "firmware_env/flash/flash_port.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace flash_sim {

// The calls of the seam, for fault injection and call counts.
enum class Op { stat, open, close, seek, read, write, info, bad_block, unlock, erase, lock, is_locked };
inline constexpr std::size_t op_count = 12;

// What MEMUNLOCK, MEMLOCK and MEMISLOCKED answer on a device without
// TopDownProtection. The real drivers differ: the NAND simulator of the
// kernel fails the first two with 524 (the kernel's internal ENOTSUPP) and
// MEMISLOCKED with EOPNOTSUPP; SPI NOR away from the top of the chip unlocks
// but fails MEMLOCK with EINVAL, and reports nothing locked.
struct LockBehaviour {
    int unlock_errno = 0; // 0: the call succeeds (MEMISLOCKED answers 0)
    int lock_errno = 0;
    int is_locked_errno = 0;
};
inline constexpr LockBehaviour nand_driver_locks{524, 524, EOPNOTSUPP};
inline constexpr LockBehaviour spi_nor_driver_locks{0, EINVAL, 0};

// The block protection of SPI NOR chips such as the board's SST25VF016B, as
// the kernel's spi-nor driver drives it: one protected area from a boundary
// to the top of the chip, its length 0, the whole chip, or step times a
// power of two. The status register holds it, so it survives reboot().
// - MEMLOCK of [start, end) succeeds at once when the range is protected
//   already; otherwise it fails with EINVAL unless everything from end to the
//   top is protected, and then protects the largest allowed length that
//   fits in [start, top): a lock reaching the top spreads down to a step
//   boundary (or stops short of start), and covers whatever lies there;
//   a length below one step fails with EINVAL.
// - MEMUNLOCK of [start, end) succeeds at once when nothing in it is
//   protected; otherwise it fails with EINVAL when anything below start is
//   protected (the area can only shrink from the bottom), and else keeps
//   protected the largest allowed length that fits in [end, top), which may
//   unlock more than was asked. Either call fails with EINVAL where it would
//   grow the area by unlocking, or shrink it by locking.
// - MEMISLOCKED answers 1 when the whole range is protected, else 0.
// - Writes into the protected area report success and change nothing; so do
//   erases there, unless erases_protected_blocks (qemu's model of the chip
//   erases them; a real chip does not).
struct TopDownProtection {
    std::uint32_t step; // the smallest protected length: a power of two, whole erase blocks
    bool erases_protected_blocks = false;
};

struct Geometry {
    std::uint8_t mtd_type;        // MTD_NORFLASH, MTD_NANDFLASH or any other type
    std::uint32_t size;           // bytes, a multiple of erase_size
    std::uint32_t erase_size;     // erase-block length
    std::uint32_t write_size = 1; // page length; NAND writes are page-aligned
    LockBehaviour locks{};        // left at its default when protection is set
    std::optional<TopDownProtection> protection{};
    // An erase of several blocks runs as one erase per block from the
    // region's start, as the spi-nor driver runs it, so a cut inside it
    // leaves whole blocks erased and the rest as they were. Off, a cut can
    // stop an erase after any byte.
    bool erases_block_by_block = false;
};

Geometry nor(std::uint32_t size, std::uint32_t erase_size);
Geometry nand(std::uint32_t size, std::uint32_t erase_size, std::uint32_t page_size);
// The board's SPI NOR as the real chip behaves: 2 MiB, 4 KiB erase blocks
// erased one by one, top-down protection in 64 KiB steps.
Geometry sst25vf016b();

// An injected failure: matching calls fail with error, or, with
// short_count, transfer only that many bytes and return that count
// (read and write only).
struct Fault {
    Op op;
    int error = EIO;
    unsigned nth = 0;   // 0: every matching call; k: only the k-th one after injection
    std::string path{}; // empty: any device; else only calls on this path
    std::optional<std::size_t> short_count{};
};

// Power fails at the nth erase or write call (counted over all devices from
// the moment it is armed, among the calls that reach the flash, i.e. not
// refused for a bad argument). Without partial_bytes that call completes and the
// power goes right after it. With partial_bytes the call is interrupted:
// a write has programmed its first partial_bytes bytes, an erase has set the
// first partial_bytes bytes of its region to 0xFF (erasing runs from the
// region's start; the rest keeps its old content, like a sector erase that
// was cut off; with erases_block_by_block only the blocks finished within
// those bytes), and the call fails with EIO.
struct PowerCut {
    Op op; // Op::erase or Op::write
    unsigned nth;
    std::optional<std::size_t> partial_bytes{};
};

class FlashSim final : public fwenv::FlashPort {
public:
    FlashSim() = default;

    // Adds a device full of erased bytes (0xFF), with a node at path.
    void add_device(const std::string& path, const Geometry& geometry);
    // Another name of the node at existing, as a symlink or a hard link
    // gives it.
    void add_link(const std::string& path, const std::string& existing);
    // Another node, at path, of the device whose node is at existing.
    void add_node(const std::string& path, const std::string& existing);

    // Test access to the device bytes, bypassing the flash rules.
    void seed(const std::string& path, std::uint32_t position, std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> contents(const std::string& path, std::uint32_t position, std::size_t length) const;
    void mark_bad(const std::string& path, std::uint32_t block_index);

    void inject(Fault fault);
    void clear_faults();
    void arm_power_cut(PowerCut cut);
    bool power_is_off() const { return power_off_; }
    // Power comes back: the armed cut and open descriptors are gone; the
    // flash keeps its content and injected faults stay.
    void reboot();

    // Counters.
    unsigned calls(Op op) const { return calls_[static_cast<std::size_t>(op)]; }
    unsigned erases_of_block(const std::string& path, std::uint32_t block_index) const;
    std::uint64_t bytes_read(const std::string& path) const;
    std::uint64_t bytes_written(const std::string& path) const;
    std::size_t open_descriptors() const { return descriptors_.size(); }
    // The flags of every successful open of a node, in call order.
    const std::vector<int>& open_flags() const { return open_flags_; }
    // The length of every erase region (Op::erase) or write (Op::write) that
    // reached the flash, in call order: the calls a PowerCut counts, and the
    // byte counts its partial_bytes can cut inside.
    const std::vector<std::size_t>& flash_lengths(Op op) const;
    void reset_counters();

    // The seam.
    int stat_path(const char* path, struct stat* status) override;
    int open(const char* path, int flags) override;
    // An open (Op::open) of the device path names a node of.
    int open_lock(const char* path, const fwenv::DeviceIdentity& identity) override;
    int close(int fd) override;
    off_t seek(int fd, off_t position) override;
    ssize_t read(int fd, void* buffer, std::size_t length) override;
    ssize_t write(int fd, const void* buffer, std::size_t length) override;
    int get_info(int fd, mtd_info_user* info) override;
    int get_bad_block(int fd, std::int64_t* block_position) override;
    int unlock(int fd, const erase_info_user* region) override;
    int erase(int fd, const erase_info_user* region) override;
    int lock(int fd, const erase_info_user* region) override;
    // MEMISLOCKED: 1 when the whole region is protected, 0 when not, -1 with
    // errno on failure (EINVAL for a region outside the device).
    int is_locked(int fd, const erase_info_user* region) override;
    int fstat(int fd, struct stat* status) override;
    int flock(int fd, int operation) override;

private:
    struct Device {
        Geometry geometry;
        std::vector<std::uint8_t> bytes;
        std::vector<bool> bad;
        std::vector<unsigned> erases;
        std::uint64_t bytes_read = 0;
        std::uint64_t bytes_written = 0;
        std::uint64_t protected_length = 0; // the top bytes TopDownProtection covers
        ino_t object_inode = 0;             // of the device's own object, which open_lock opens

        std::uint64_t protected_start() const { return bytes.size() - protected_length; }
    };
    struct Descriptor {
        std::string path;
        int flags;
        std::uint64_t position = 0;
        bool device_object = false; // opened by open_lock
    };
    struct FileLock {
        int exclusive = -1; // the descriptor holding it exclusively
        std::vector<int> shared;
    };
    struct ActiveFault {
        Fault fault;
        unsigned seen = 0;
    };
    struct ActiveCut {
        PowerCut cut;
        unsigned seen = 0;
    };
    // The outcome of the fault check made at the start of every call.
    struct Gate {
        bool fail = false;
        std::optional<std::size_t> short_count{};
    };

    // A name of a node: the device it is a node of, and its inode.
    struct Node {
        std::string device;
        ino_t inode;
    };

    Gate enter(Op op, const std::string& path);
    // The device or node a path names; std::out_of_range when none.
    Device& device(const std::string& path);
    const Device& device(const std::string& path) const;
    const Node& node(const std::string& path) const;
    void fill_status(const Node& node, struct stat* status) const;
    Descriptor* descriptor(int fd);
    // The inode of what fd is open on: the node, or the device's object.
    ino_t inode_of(const Descriptor& desc) const;
    // enter() for a call on fd: the descriptor, or null with errno set when
    // the call is to fail (injected fault, power off, unknown descriptor).
    Descriptor* enter_fd(Op op, int fd, Gate* gate = nullptr);
    // The lock calls: region checks, then the device's protection or its
    // fixed answer.
    int lock_call(Op op, int fd, const erase_info_user* region, int LockBehaviour::*answer);
    // Erase or write: returns the number of bytes to do before the power goes
    // (nullopt: all of them) and whether the power goes after this call.
    std::optional<std::size_t> power_cut_point(Op op, bool& power_goes);

    std::map<std::string, Device> devices_; // by the path they were added with
    std::map<std::string, Node> nodes_;     // every path, by name
    ino_t next_inode_ = 1;
    std::map<int, Descriptor> descriptors_;
    std::map<ino_t, FileLock> file_locks_;
    void drop_file_lock(int fd);
    int next_fd_ = 100;
    std::vector<ActiveFault> faults_;
    std::optional<ActiveCut> armed_cut_;
    bool power_off_ = false;
    unsigned calls_[op_count]{};
    std::vector<int> open_flags_;
    std::vector<std::size_t> erase_lengths_;
    std::vector<std::size_t> write_lengths_;
};

} // namespace flash_sim
