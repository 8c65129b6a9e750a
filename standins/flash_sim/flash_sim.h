// In-memory NOR and NAND flash, block devices and UBI volumes behind the
// store's flash seam, for tests and benchmarks.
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
// Block devices and UBI volumes keep the rules of theirs (see Geometry):
// - a block device is read and written in place, at any position, with
//   pread and pwrite (read and write too); a write to a device the kernel
//   keeps read-only fails with EPERM; a force_ro switch, where the device
//   has one, is what keeps it so; a power cut inside a write keeps the
//   whole 512-byte sectors written before it, as a card's writes tear;
// - a UBI volume is read with read(2), which fails with EBADF once an
//   update of the volume was started and not completed; it takes a write
//   only after UBI_IOCVOLUP (an update of the whole volume, which erases it
//   first) or UBI_IOCEBCH (the atomic change of one logical erase block,
//   which takes effect once all its bytes are written), else EPERM. Both
//   need the descriptor to be the volume's only one open (else EBUSY, as
//   the kernel's exclusive open), and a static volume takes no UBI_IOCEBCH
//   (EROFS). A cut or a close before the last byte leaves the update
//   unfinished (the volume unreadable) or the block as it was.
//
// Every MTD device is a character device node of the MTD major (90), a
// block device a block device node, a UBI volume a character device of
// another major: stat_path() and fstat()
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

// The calls of the seam, for fault injection and call counts. force_ro
// stands for both calls of the switch.
enum class Op {
    stat,
    open,
    close,
    seek,
    read,
    write,
    info,
    bad_block,
    unlock,
    erase,
    lock,
    is_locked,
    pread,
    pwrite,
    fsync,
    drop_cached,
    size,
    read_only,
    force_ro,
    ubi_volume,
    volume_update,
    leb_change
};
inline constexpr std::size_t op_count = 22;

// What kind of device node a simulated device has.
enum class NodeType : std::uint8_t { mtd, block, ubi_volume };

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
    std::uint8_t mtd_type;        // MTD_NORFLASH, MTD_NANDFLASH or any other type; 0 for other nodes
    std::uint32_t size;           // bytes, a multiple of erase_size
    std::uint32_t erase_size;     // erase-block length; a block device's sector, a UBI volume's LEB
    std::uint32_t write_size = 1; // page length; NAND writes are page-aligned
    LockBehaviour locks{};        // left at its default when protection is set
    std::optional<TopDownProtection> protection{};
    // An erase of several blocks runs as one erase per block from the
    // region's start, as the spi-nor driver runs it, so a cut inside it
    // leaves whole blocks erased and the rest as they were. Off, a cut can
    // stop an erase after any byte.
    bool erases_block_by_block = false;
    NodeType node = NodeType::mtd;
    // A block device: whether the kernel keeps it read-only (BLKROGET), its
    // force_ro switch where it has one (the device is then read-only while
    // the switch is 1, or stays_read_only), as an eMMC boot partition has.
    bool read_only = false;
    std::optional<bool> force_ro{};
    bool stays_read_only = false;
    // A UBI volume that is static, which takes no atomic LEB change.
    bool static_volume = false;
};

Geometry nor(std::uint32_t size, std::uint32_t erase_size);
Geometry nand(std::uint32_t size, std::uint32_t erase_size, std::uint32_t page_size);
// A block device of size bytes in 512-byte sectors, writable.
Geometry block_device(std::uint32_t size);
// A dynamic UBI volume of lebs logical erase blocks of leb_size bytes.
Geometry ubi_volume(std::uint32_t lebs, std::uint32_t leb_size);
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
// refused for a bad argument; a block device's pwrite is a write). Without partial_bytes that call completes and the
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
    // A block device's force_ro switch (nothing where it has none) and
    // whether the kernel keeps it read-only now.
    std::optional<bool> force_ro(const std::string& path) const;
    bool read_only(const std::string& path) const;
    // Whether an update of a UBI volume was started and not completed.
    bool update_marker(const std::string& path) const;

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
    // The length of every erase region (Op::erase) or write (Op::write, a
    // pwrite too) that reached the flash, in call order: the calls a
    // PowerCut counts, and the byte counts its partial_bytes can cut inside.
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
    ssize_t pread(int fd, void* buffer, std::size_t length, std::uint64_t position) override;
    ssize_t pwrite(int fd, const void* buffer, std::size_t length, std::uint64_t position) override;
    int fsync(int fd) override;
    int drop_cached(int fd, std::uint64_t position, std::uint64_t length) override;
    int get_size(int fd, std::uint64_t* size) override;
    int get_read_only(int fd, int* read_only) override;
    int read_force_ro(const fwenv::DeviceIdentity& identity) override;
    int write_force_ro(const fwenv::DeviceIdentity& identity, bool read_only) override;
    int ubi_volume(const fwenv::DeviceIdentity& identity, fwenv::UbiVolume* volume) override;
    int start_volume_update(int fd, std::int64_t bytes) override;
    int start_leb_change(int fd, std::int32_t leb, std::int32_t bytes) override;

private:
    // A change of a UBI volume begun by UBI_IOCVOLUP or UBI_IOCEBCH through
    // one descriptor, waiting for its bytes.
    struct VolumeChange {
        int fd;
        bool one_leb;           // UBI_IOCEBCH: the block changes once every byte is there
        std::uint64_t start;    // where the bytes go
        std::uint64_t expected; // how many
        std::vector<std::uint8_t> received{};
    };
    struct Device {
        Geometry geometry;
        std::vector<std::uint8_t> bytes;
        std::vector<bool> bad;
        std::vector<unsigned> erases;
        std::uint64_t bytes_read = 0;
        std::uint64_t bytes_written = 0;
        std::uint64_t protected_length = 0; // the top bytes TopDownProtection covers
        ino_t object_inode = 0;             // of the device's own object, which open_lock opens
        std::optional<bool> force_ro{};     // a block device's switch, as the geometry starts it
        bool update_marker = false;         // a UBI volume's update, started and not completed
        std::optional<VolumeChange> change{};

        std::uint64_t protected_start() const { return bytes.size() - protected_length; }
        bool read_only() const { return geometry.stays_read_only || (force_ro ? *force_ro : geometry.read_only); }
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
    // The device number of the device added with path, and the device a
    // number names (std::out_of_range when none).
    dev_t number_of(const std::string& device_path) const;
    std::pair<const std::string, Device>& device_numbered(const fwenv::DeviceIdentity& identity);
    // A block device's descriptor for a call of op (pread, pwrite, ...):
    // null with errno set when the call is to fail.
    Descriptor* enter_block(Op op, int fd, Gate* gate = nullptr);
    // The start of a change of a UBI volume through fd, after the kernel's
    // checks; 0, or -1 with errno.
    int start_volume_change(Op op, int fd, bool one_leb, std::uint64_t start, std::uint64_t bytes);
    // Applies the change of dev once its last byte is there.
    static void complete_change(Device& dev);
    // What a write to a UBI volume with a change under way does.
    ssize_t write_volume(Device& dev, int fd, const std::uint8_t* source, std::size_t length, Gate gate);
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
