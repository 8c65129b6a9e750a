/*
 * Simulates MTD chips, block devices and UBI volumes in memory behind calls shaped like the
 * system's own, failing with -1 and errno. A path leads to a node, a node to a device, and the
 * device holds the bytes, so several names can share one device. Most calls first pass through
 * enter, which counts them and applies injected faults and the loss of power; fstat and flock do
 * not. Writes and erases then ask power_cut_point whether they are cut short, and after a cut the
 * calls that go through enter fail until reboot. Devices must be added before anything opens them,
 * and setup mistakes throw instead of setting errno.
 */
#include "standins/flash_sim/flash_sim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace flash_sim {

namespace {

// O_RDONLY is zero and cannot be tested as a bit, so the whole access mode is masked out and
// compared.
bool writable(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY;
}

// Lets a simulated call set errno and return its error value in one statement.
int failure(int error)
{
    errno = error;
    return -1;
}

// The protected length the status register can hold for `wanted` bytes below
// the top of the chip. The spi-nor driver derives the protection bits from
// integer logarithms, so this is step << k for the largest k that fits in
// wanted; 0 when wanted is at least half a step but under one; nothing below
// that (the bits would not fit), which the driver refuses with EINVAL. The
// whole chip and nothing at all have bit patterns of their own.
std::optional<std::uint64_t> protectable_length(std::uint64_t wanted, std::uint64_t chip_size, std::uint32_t step)
{
    if (wanted == 0 || wanted == chip_size)
        return wanted;
    // With a step of 0x10000 (bit width 17), wanted 0x30000 has width 18, so power is 2 and the
    // result is 0x10000 << 1 = 0x20000. Wanted 0x8000 gives power 0 and length 0; wanted 0x4000
    // gives -1 and is refused.
    const int power = std::bit_width(wanted) - std::bit_width(step) + 1;
    if (power < 0)
        return std::nullopt;
    return power == 0 ? 0 : std::uint64_t{step} << (power - 1);
}

} // namespace

// The write size of 1 lets a write begin and end at any byte.
Geometry nor(std::uint32_t size, std::uint32_t erase_size)
{
    return Geometry{MTD_NORFLASH, size, erase_size, 1, {}};
}

// Writes must begin and end on multiples of page_size, which becomes the write size that write
// checks.
Geometry nand(std::uint32_t size, std::uint32_t erase_size, std::uint32_t page_size)
{
    return Geometry{MTD_NANDFLASH, size, erase_size, page_size, {}};
}

// The erase size here is the 512-byte sector: pwrite uses it to decide which sectors survive a
// power cut.
Geometry block_device(std::uint32_t size)
{
    Geometry geometry{0, size, 512, 1, {}};
    geometry.node = NodeType::block;
    return geometry;
}

// The total size is a 32-bit product, so lebs times leb_size must stay below 4 GiB.
Geometry ubi_volume(std::uint32_t lebs, std::uint32_t leb_size)
{
    Geometry geometry{0, lebs * leb_size, leb_size, 1, {}};
    geometry.node = NodeType::ubi_volume;
    return geometry;
}

// 0x200000 bytes in blocks of 0x1000 make 512 erase blocks, and one protection step of 0x10000
// covers 16 of them. An erase cut by power loss leaves whole blocks either erased or untouched.
Geometry sst25vf016b()
{
    Geometry geometry = nor(0x200000, 0x1000);
    geometry.protection = TopDownProtection{0x10000};
    geometry.erases_block_by_block = true;
    return geometry;
}

// Checks the geometry before storing anything, so a refused device leaves the simulator as it was.
// Adding a path again replaces the device with a fresh one.
void FlashSim::add_device(const std::string& path, const Geometry& geometry)
{
    // The zero tests come before the remainders they guard, because a division by zero would
    // otherwise follow. Whole blocks and whole pages are what the block indexes in write and erase
    // count on.
    if (geometry.erase_size == 0 || geometry.size % geometry.erase_size != 0 || geometry.write_size == 0 ||
        geometry.erase_size % geometry.write_size != 0)
        throw std::invalid_argument("flash_sim: inconsistent geometry for " + path);
    // The step must be a power of two because protectable_length works from bit widths. Fixed lock
    // errors are refused alongside protection because lock_call reads them only for chips without
    // it.
    if (const auto& protection = geometry.protection;
        protection && (!std::has_single_bit(protection->step) || protection->step % geometry.erase_size != 0 ||
                       protection->step > geometry.size || geometry.locks.unlock_errno != 0 ||
                       geometry.locks.lock_errno != 0 || geometry.locks.is_locked_errno != 0))
        throw std::invalid_argument("flash_sim: inconsistent protection for " + path);
    const std::uint32_t blocks = geometry.size / geometry.erase_size;
    // Two inode numbers are handed out per device: this one for the node and a later one for the
    // device object, so file locks on the two never meet.
    nodes_[path] = Node{path, next_inode_++};
    // The chip starts erased, all bytes 0xFF, with no bad blocks and all counters at zero.
    devices_[path] = Device{geometry,
                            std::vector<std::uint8_t>(geometry.size, 0xFF),
                            std::vector<bool>(blocks, false),
                            std::vector<unsigned>(blocks, 0),
                            0,
                            0,
                            0,
                            next_inode_++,
                            geometry.force_ro};
}

// Copies the whole node, inode included, so both names share one file lock as well as one device.
// An unknown existing path throws before the new name is entered.
void FlashSim::add_link(const std::string& path, const std::string& existing)
{
    nodes_[path] = node(existing);
}

// Makes a second node for the same device: the bytes are shared, but the inode is new, so a file
// lock taken through one node does not block the other.
void FlashSim::add_node(const std::string& path, const std::string& existing)
{
    nodes_[path] = Node{node(existing).device, next_inode_++};
}

// Throws for an unknown path, which suits setup and readers. Calls that a program may make with a
// wrong path search nodes_ themselves and answer ENOENT.
const FlashSim::Node& FlashSim::node(const std::string& path) const
{
    const auto found = nodes_.find(path);
    if (found == nodes_.end())
        throw std::out_of_range("flash_sim: no device " + path);
    return found->second;
}

const FlashSim::Device& FlashSim::device(const std::string& path) const
{
    return devices_.at(node(path).device);
}

dev_t FlashSim::number_of(const std::string& device_path) const
{
    // As the kernel numbers them: MTD character devices major 90, an even
    // minor per device; MMC disks major 179, eight minors each; the volumes
    // of UBI device 0 major 240 from minor 1 on.
    const auto found = devices_.find(device_path);
    // The number follows from the device's place in devices_, so adding a device can change the
    // numbers of others. At index 1 a disk gets minor 8, a UBI volume minor 2 and an MTD device
    // minor 2. The path must be a key of devices_, since the result of the search is used
    // unchecked.
    const auto index = static_cast<unsigned>(std::distance(devices_.begin(), found));
    switch (found->second.geometry.node) {
    case NodeType::block:
        return makedev(179, 8 * index);
    case NodeType::ubi_volume:
        return makedev(240, index + 1);
    default:
        return makedev(90, 2 * index);
    }
}

// Finds the device by node type and number together, as block and character devices are numbered
// separately. An identity that matches nothing throws, before the call is counted.
std::pair<const std::string, FlashSim::Device>& FlashSim::device_numbered(const fwenv::DeviceIdentity& identity)
{
    for (auto& entry : devices_) {
        const mode_t type = entry.second.geometry.node == NodeType::block ? S_IFBLK : S_IFCHR;
        if (identity.node_type == type && identity.device == number_of(entry.first))
            return entry;
    }
    throw std::out_of_range("flash_sim: no device of that number");
}

// The inode is the node's but st_rdev is the device's. Nodes from add_node therefore differ in
// inode and agree in number, while names from add_link agree in both.
void FlashSim::fill_status(const Node& node, struct stat* status) const
{
    *status = {};
    status->st_dev = 5;
    status->st_ino = node.inode;
    status->st_mode = (devices_.at(node.device).geometry.node == NodeType::block ? S_IFBLK : S_IFCHR) | 0600;
    status->st_rdev = number_of(node.device);
}

FlashSim::Device& FlashSim::device(const std::string& path)
{
    // The lookup of the const overload; the device is this object's own.
    return const_cast<Device&>(std::as_const(*this).device(path));
}

// Writes the bytes straight in, past faults, counters, protection and the rule that programming
// only clears bits.
void FlashSim::seed(const std::string& path, std::uint32_t position, std::span<const std::uint8_t> bytes)
{
    Device& dev = device(path);
    // The position is checked first, so the subtraction cannot wrap below zero.
    if (position > dev.bytes.size() || bytes.size() > dev.bytes.size() - position)
        throw std::out_of_range("flash_sim: seed past the end of " + path);
    std::copy(bytes.begin(), bytes.end(), dev.bytes.begin() + position);
}

// Reads without counting in bytes_read, so a test can look at the device and leave its figures
// alone.
std::vector<std::uint8_t> FlashSim::contents(const std::string& path, std::uint32_t position, std::size_t length) const
{
    const Device& dev = device(path);
    if (position > dev.bytes.size() || length > dev.bytes.size() - position)
        throw std::out_of_range("flash_sim: contents past the end of " + path);
    const auto first = dev.bytes.begin() + position;
    return {first, first + static_cast<std::ptrdiff_t>(length)};
}

// An erase minds the mark on any MTD device, a write or a bad-block query on NAND only. An index
// past the last block throws.
void FlashSim::mark_bad(const std::string& path, std::uint32_t block_index)
{
    device(path).bad.at(block_index) = true;
}

// Empty when the device has no such switch, in which case read_force_ro and write_force_ro answer
// ENOENT.
std::optional<bool> FlashSim::force_ro(const std::string& path) const
{
    return device(path).force_ro;
}

bool FlashSim::read_only(const std::string& path) const
{
    return device(path).read_only();
}

// Set from the start of a volume update until its last byte has arrived. It outlives reboot, so an
// interrupted update can still be seen afterwards.
bool FlashSim::update_marker(const std::string& path) const
{
    return device(path).update_marker;
}

// The count of matching calls starts at zero here, so nth is relative to the moment of injection.
void FlashSim::inject(Fault fault)
{
    faults_.push_back(ActiveFault{std::move(fault), 0});
}

void FlashSim::clear_faults()
{
    faults_.clear();
}

// One cut can be armed at a time, and a new one replaces the old. Its op should be a write or an
// erase, the two that ask power_cut_point; pwrite and volume writes count as writes.
void FlashSim::arm_power_cut(PowerCut cut)
{
    armed_cut_ = ActiveCut{cut, 0};
}

// Restores power and drops what lives in memory only. Bytes, update markers, injected faults and
// counters stay. Descriptor numbers are not used again, so one kept from before gives EBADF.
void FlashSim::reboot()
{
    power_off_ = false;
    armed_cut_.reset();
    descriptors_.clear();
    file_locks_.clear();
    // What a change of a volume had not completed is lost with the power.
    for (auto& [path, dev] : devices_)
        dev.change.reset();
}

unsigned FlashSim::erases_of_block(const std::string& path, std::uint32_t block_index) const
{
    return device(path).erases.at(block_index);
}

std::uint64_t FlashSim::bytes_read(const std::string& path) const
{
    return device(path).bytes_read;
}

std::uint64_t FlashSim::bytes_written(const std::string& path) const
{
    return device(path).bytes_written;
}

// Holds one length per operation that passed its checks. It is the length after any injected short
// count but before a power cut, and covers pwrite and volume writes too.
const std::vector<std::size_t>& FlashSim::flash_lengths(Op op) const
{
    if (op == Op::erase)
        return erase_lengths_;
    if (op == Op::write)
        return write_lengths_;
    throw std::invalid_argument("flash lengths are kept for erases and writes only");
}

// Clears the figures only: injected faults keep their progress, and an armed power cut stays
// armed.
void FlashSim::reset_counters()
{
    std::fill(std::begin(calls_), std::end(calls_), 0U);
    open_flags_.clear();
    erase_lengths_.clear();
    write_lengths_.clear();
    for (auto& [path, dev] : devices_) {
        std::fill(dev.erases.begin(), dev.erases.end(), 0U);
        dev.bytes_read = 0;
        dev.bytes_written = 0;
    }
}

// The common entrance of the simulated calls. A call is counted even when it then fails. Without
// power it returns at once, so the faults' own counts stand still until reboot.
FlashSim::Gate FlashSim::enter(Op op, const std::string& path)
{
    ++calls_[static_cast<std::size_t>(op)];
    Gate gate;
    if (power_off_) {
        gate.fail = true;
        errno = EIO;
        return gate;
    }
    int error = 0;
    for (ActiveFault& active : faults_) {
        const Fault& fault = active.fault;
        if (fault.op != op || (!fault.path.empty() && fault.path != path))
            continue;
        // Counts for each matching fault, even when an earlier one has already failed this call.
        // With nth 2 the first match passes, the second fires and the third passes again; nth 0
        // fires every time.
        ++active.seen;
        if (fault.nth != 0 && active.seen != fault.nth)
            continue;
        // A short count leaves the call successful but limits its length. If several faults fire
        // together, the last short count and the first error win.
        if (fault.short_count)
            gate.short_count = fault.short_count;
        else if (!gate.fail) {
            gate.fail = true;
            error = fault.error;
        }
    }
    if (gate.fail)
        errno = error;
    return gate;
}

FlashSim::Descriptor* FlashSim::descriptor(int fd)
{
    const auto found = descriptors_.find(fd);
    return found == descriptors_.end() ? nullptr : &found->second;
}

// An unknown descriptor is still counted, under an empty path, so only faults without a path can
// hit it. An injected error takes precedence over EBADF. Callers that need the short count pass a
// gate.
FlashSim::Descriptor* FlashSim::enter_fd(Op op, int fd, Gate* gate)
{
    Descriptor* desc = descriptor(fd);
    const Gate passed = enter(op, desc != nullptr ? desc->path : std::string());
    if (gate != nullptr)
        *gate = passed;
    if (passed.fail)
        return nullptr;
    if (desc == nullptr)
        errno = EBADF;
    return desc;
}

// Two answers are needed because a cut without partial_bytes lets the operation finish and report
// success before the power goes. Callers ask once per operation, after their checks, so refused
// calls do not use up the count.
std::optional<std::size_t> FlashSim::power_cut_point(Op op, bool& power_goes)
{
    power_goes = false;
    if (!armed_cut_ || armed_cut_->cut.op != op)
        return std::nullopt;
    if (++armed_cut_->seen != armed_cut_->cut.nth)
        return std::nullopt;
    power_goes = true;
    // Copied out before the reset, which destroys the armed cut it lives in.
    const std::optional<std::size_t> partial = armed_cut_->cut.partial_bytes;
    armed_cut_.reset();
    return partial;
}

int FlashSim::stat_path(const char* path, struct stat* status)
{
    if (enter(Op::stat, path).fail)
        return -1;
    const auto found = nodes_.find(path);
    if (found == nodes_.end())
        return failure(ENOENT);
    fill_status(found->second, status);
    return 0;
}

int FlashSim::open(const char* path, int flags)
{
    if (enter(Op::open, path).fail)
        return -1;
    if (nodes_.count(path) == 0)
        return failure(ENOENT);
    const int fd = next_fd_++;
    // Keeps the path, not the device, so each later call resolves the name again.
    descriptors_.emplace(fd, Descriptor{path, flags, 0});
    open_flags_.push_back(flags);
    return fd;
}

// The descriptor stands for the device itself, not for one of its nodes. Programs that reach the
// device through different nodes therefore contend for the same lock. It counts as an open, but
// its flags are not recorded.
int FlashSim::open_lock(const char* path, const fwenv::DeviceIdentity& /*identity*/)
{
    if (enter(Op::open, path).fail)
        return -1;
    const auto found = nodes_.find(path);
    if (found == nodes_.end())
        return failure(ENOENT);
    const int fd = next_fd_++;
    descriptors_.emplace(fd, Descriptor{path, O_RDONLY | O_CLOEXEC, 0, true});
    return fd;
}

ino_t FlashSim::inode_of(const Descriptor& desc) const
{
    const Node& named = node(desc.path);
    return desc.device_object ? devices_.at(named.device).object_inode : named.inode;
}

int FlashSim::close(int fd)
{
    // Does not use enter_fd, because that returns null on an injected error and the descriptor
    // must still be released.
    Descriptor* desc = descriptor(fd);
    const Gate gate = enter(Op::close, desc != nullptr ? desc->path : std::string());
    if (desc == nullptr)
        return failure(EBADF);
    // Like close(2), the descriptor is gone even when the close reports an
    // error, and a change of a volume it had not completed with it.
    if (!desc->device_object) {
        Device& dev = device(desc->path);
        if (dev.change && dev.change->fd == fd)
            dev.change.reset();
    }
    // Must come before the descriptor is erased, since the lock is found through the descriptor's
    // inode.
    drop_file_lock(fd);
    descriptors_.erase(fd);
    return gate.fail ? -1 : 0;
}

off_t FlashSim::seek(int fd, off_t position)
{
    Descriptor* desc = enter_fd(Op::seek, fd);
    if (desc == nullptr)
        return -1;
    // The end itself is a valid position, where a read then gives 0 bytes.
    if (position < 0 || static_cast<std::uint64_t>(position) > device(desc->path).bytes.size())
        return failure(EINVAL);
    desc->position = static_cast<std::uint64_t>(position);
    return position;
}

ssize_t FlashSim::read(int fd, void* buffer, std::size_t length)
{
    Gate gate;
    Descriptor* desc = enter_fd(Op::read, fd, &gate);
    if (desc == nullptr)
        return -1;
    Device& dev = device(desc->path);
    // A volume whose update has not finished cannot be read.
    if (dev.geometry.node == NodeType::ubi_volume && dev.update_marker)
        return failure(EBADF);
    // Cannot wrap: seek refuses positions past the end, and reads and writes advance by no more
    // than what is left.
    std::size_t count = std::min<std::uint64_t>(length, dev.bytes.size() - desc->position);
    if (gate.short_count)
        count = std::min(count, *gate.short_count);
    std::memcpy(buffer, dev.bytes.data() + desc->position, count);
    desc->position += count;
    dev.bytes_read += count;
    return static_cast<ssize_t>(count);
}

// Volumes and block devices go their own ways; what remains below programs an MTD chip.
ssize_t FlashSim::write(int fd, const void* buffer, std::size_t length)
{
    Gate gate;
    Descriptor* desc = enter_fd(Op::write, fd, &gate);
    if (desc == nullptr)
        return -1;
    if (!writable(desc->flags))
        return failure(EBADF);
    Device& dev = device(desc->path);
    const Geometry& geo = dev.geometry;
    if (geo.node == NodeType::ubi_volume)
        return write_volume(dev, fd, static_cast<const std::uint8_t*>(buffer), length, gate);
    if (geo.node == NodeType::block) {
        // This goes through enter a second time, so one write on a block device counts as a write
        // and as a pwrite, and faults set on pwrite reach it too.
        const ssize_t written = pwrite(fd, buffer, length, desc->position);
        if (written > 0)
            desc->position += static_cast<std::uint64_t>(written);
        return written;
    }
    // Comes before the end-of-device test, so writing nothing at the end succeeds, and it keeps
    // the "- 1" in last_block from wrapping.
    if (length == 0)
        return 0;
    if (desc->position >= dev.bytes.size())
        return failure(ENOSPC);
    std::size_t count = std::min<std::uint64_t>(length, dev.bytes.size() - desc->position);
    if (geo.mtd_type == MTD_NANDFLASH) {
        if (desc->position % geo.write_size != 0 || count % geo.write_size != 0)
            return failure(EINVAL);
        const std::uint64_t first_block = desc->position / geo.erase_size;
        // The last byte decides, not the one after it. With blocks of 0x20000, 0x800 bytes at
        // 0x1F800 end at 0x1FFFF and stay in block 0; without the "- 1" block 1 would be checked
        // as well.
        const std::uint64_t last_block = (desc->position + count - 1) / geo.erase_size;
        // All blocks are checked before any byte is programmed, so a refused write leaves the chip
        // unchanged.
        for (std::uint64_t block = first_block; block <= last_block; ++block)
            if (dev.bad[block])
                return failure(EIO);
    }
    if (gate.short_count)
        count = std::min(count, *gate.short_count);

    write_lengths_.push_back(count);
    bool power_goes = false;
    const std::optional<std::size_t> partial = power_cut_point(Op::write, power_goes);
    // A cut after 40 bytes of a 100-byte write programs 40; a cut point beyond the length programs
    // all 100.
    const std::size_t programmed = partial ? std::min(*partial, count) : count;
    const auto* source = static_cast<const std::uint8_t*>(buffer);
    // A protected block ignores the program command; the driver cannot tell.
    const std::uint64_t writable_end = std::clamp(dev.protected_start(), desc->position, desc->position + programmed);
    // Programming 0x3C over 0xF0 leaves 0x30, so a write without an erase before it shows up as
    // wrong data. The loop ends where protection begins: 0x20 bytes at 0xFF0 with protection from
    // 0x1000 change only the first 0x10.
    for (std::uint64_t at = desc->position; at < writable_end; ++at)
        dev.bytes[at] &= source[at - desc->position]; // programming only clears bits
    // Counts the bytes that protection swallowed as well, since the caller is told they were
    // written.
    dev.bytes_written += programmed;
    desc->position += programmed;
    if (power_goes)
        power_off_ = true;
    if (partial)
        return failure(EIO);
    return static_cast<ssize_t>(count);
}

int FlashSim::get_info(int fd, mtd_info_user* info)
{
    Descriptor* desc = enter_fd(Op::info, fd);
    if (desc == nullptr)
        return -1;
    const Geometry& geo = device(desc->path).geometry;
    if (geo.node != NodeType::mtd)
        return failure(ENOTTY);
    *info = mtd_info_user{};
    info->type = geo.mtd_type;
    info->size = geo.size;
    info->erasesize = geo.erase_size;
    info->writesize = geo.write_size;
    return 0;
}

int FlashSim::get_bad_block(int fd, std::int64_t* block_position)
{
    Descriptor* desc = enter_fd(Op::bad_block, fd);
    if (desc == nullptr)
        return -1;
    const Device& dev = device(desc->path);
    if (dev.geometry.node != NodeType::mtd)
        return failure(ENOTTY);
    // Takes a byte position, not a block index. The range is checked before the chip type, so NOR
    // refuses a position past the end too.
    if (*block_position < 0 || static_cast<std::uint64_t>(*block_position) >= dev.bytes.size())
        return failure(EINVAL);
    if (dev.geometry.mtd_type != MTD_NANDFLASH)
        return 0; // NOR keeps no bad-block table
    return dev.bad[static_cast<std::uint64_t>(*block_position) / dev.geometry.erase_size] ? 1 : 0;
}

// Serves lock, unlock and is_locked. Without a protection model the member that answer points to
// gives the result. With one, the protected area is a single stretch up to the top of the chip,
// and only its length changes.
int FlashSim::lock_call(Op op, int fd, const erase_info_user* region, int LockBehaviour::*answer)
{
    Descriptor* desc = enter_fd(op, fd);
    if (desc == nullptr)
        return -1;
    Device& dev = device(desc->path);
    if (dev.geometry.node != NodeType::mtd)
        return failure(ENOTTY);
    if (!dev.geometry.protection) {
        const int error = dev.geometry.locks.*answer;
        return error != 0 ? failure(error) : 0;
    }
    // The MTD core's checks, made before the driver sees the call.
    const std::uint64_t size = dev.bytes.size();
    const std::uint64_t start = region->start;
    // Comparing the length with the space left avoids an addition that could overflow.
    if (start >= size || region->length > size - start)
        return failure(EINVAL);
    if (region->length == 0)
        return 0;
    const std::uint64_t end = start + region->length;
    const std::uint64_t protected_start = dev.protected_start();
    // Only the start of the region decides: one that begins below the protected area counts as
    // unlocked even if its end lies inside.
    if (op == Op::is_locked)
        return start >= protected_start ? 1 : 0;

    const bool locking = op == Op::lock;
    // With protection from 0x1F0000, a lock starting there or an unlock ending there has nothing
    // to do and succeeds.
    if (locking ? start >= protected_start : end <= protected_start)
        return 0; // already as asked
    // A lock must meet the protected area from below (or the top), an
    // unlock must take all of the area below end.
    if (locking ? end < protected_start : start > protected_start)
        return failure(EINVAL);
    // A lock wants everything from start to the top protected, an unlock everything from end to
    // the top. On a chip of 0x200000 with a step of 0x10000, locking from 0x1D0000 wants 0x30000
    // but gets 0x20000, so protection begins at 0x1E0000.
    const std::optional<std::uint64_t> length =
        protectable_length(locking ? size - start : size - end, size, dev.geometry.protection->step);
    // A length of 0 is fine for an unlock, which then clears all protection, but a lock would
    // protect nothing and is refused.
    if (!length || (locking && *length == 0))
        return failure(EINVAL);
    // Rounding must not turn the request around: a lock may not shrink the protected area, nor an
    // unlock enlarge it.
    if (locking ? *length < dev.protected_length : *length > dev.protected_length)
        return failure(EINVAL);
    dev.protected_length = *length;
    return 0;
}

int FlashSim::unlock(int fd, const erase_info_user* region)
{
    return lock_call(Op::unlock, fd, region, &LockBehaviour::unlock_errno);
}

int FlashSim::lock(int fd, const erase_info_user* region)
{
    return lock_call(Op::lock, fd, region, &LockBehaviour::lock_errno);
}

int FlashSim::is_locked(int fd, const erase_info_user* region)
{
    return lock_call(Op::is_locked, fd, region, &LockBehaviour::is_locked_errno);
}

int FlashSim::erase(int fd, const erase_info_user* region)
{
    Descriptor* desc = enter_fd(Op::erase, fd);
    if (desc == nullptr)
        return -1;
    if (!writable(desc->flags))
        return failure(EBADF); // the MTD character device wants a writable descriptor
    Device& dev = device(desc->path);
    if (dev.geometry.node != NodeType::mtd)
        return failure(ENOTTY);
    const std::uint32_t block = dev.geometry.erase_size;
    // Widened to 64 bits so that start plus length cannot wrap before it is compared with the
    // size.
    const std::uint64_t start = region->start;
    const std::uint64_t end = start + region->length;
    if (region->length == 0 || start % block != 0 || region->length % block != 0 || end > dev.bytes.size())
        return failure(EINVAL);
    // As in write, one bad block refuses the whole region before anything is erased.
    for (std::uint64_t b = start / block; b < end / block; ++b)
        if (dev.bad[b])
            return failure(EIO);

    erase_lengths_.push_back(region->length);
    bool power_goes = false;
    const std::optional<std::size_t> partial = power_cut_point(Op::erase, power_goes);
    std::uint64_t erased_end = partial ? std::min<std::uint64_t>(end, start + *partial) : end;
    // With blocks of 0x1000, a cut 0x1800 bytes after 0x3000 would end at 0x4800; rounding down to
    // whole blocks gives 0x4000. Chips without this trait keep a half-erased block.
    if (dev.geometry.erases_block_by_block)
        erased_end = start + (erased_end - start) / block * block;
    const auto& protection = dev.geometry.protection;
    // Protected blocks keep their data, yet the call reports success, so a caller learns of it
    // only by reading back.
    if (protection && !protection->erases_protected_blocks)
        erased_end = std::clamp(dev.protected_start(), start, erased_end);
    std::fill(dev.bytes.begin() + static_cast<std::ptrdiff_t>(start),
              dev.bytes.begin() + static_cast<std::ptrdiff_t>(erased_end), std::uint8_t{0xFF});
    // A block counts even if it was erased only in part: an end at 0x4800 counts blocks 3 and 4.
    // Blocks that protection spared entirely do not count.
    for (std::uint64_t b = start / block; b * block < erased_end; ++b)
        ++dev.erases[b];
    if (power_goes)
        power_off_ = true;
    return partial ? failure(EIO) : 0;
}

// Skips enter, so it is not counted, takes no faults and works without power.
int FlashSim::fstat(int fd, struct stat* status)
{
    Descriptor* desc = descriptor(fd);
    if (desc == nullptr)
        return failure(EBADF);
    fill_status(node(desc->path), status);
    if (desc->device_object) {
        // A descriptor from open_lock reports itself as a directory with the device object's inode
        // and no device number, unlike one from open.
        status->st_mode = S_IFDIR | 0755;
        status->st_ino = inode_of(*desc);
        status->st_rdev = 0;
    }
    return 0;
}

// Releases whatever fd holds, shared or exclusive, and does nothing for an unknown descriptor.
// Both close and flock use it.
void FlashSim::drop_file_lock(int fd)
{
    const auto found = descriptors_.find(fd);
    if (found == descriptors_.end())
        return;
    FileLock& held = file_locks_[inode_of(found->second)];
    if (held.exclusive == fd)
        held.exclusive = -1;
    std::erase(held.shared, fd);
}

int FlashSim::flock(int fd, int operation)
{
    Descriptor* desc = descriptor(fd);
    if (desc == nullptr)
        return failure(EBADF);
    const int kind = operation & ~LOCK_NB;
    if (kind == LOCK_UN) {
        drop_file_lock(fd);
        return 0;
    }
    if (kind != LOCK_SH && kind != LOCK_EX)
        return failure(EINVAL);
    const ino_t inode = inode_of(*desc);
    // An exclusive value of -1 means nobody holds it. A lock held by fd itself is no conflict, so
    // a descriptor can change between shared and exclusive.
    const FileLock& held = file_locks_[inode];
    const bool others_exclusive = held.exclusive != -1 && held.exclusive != fd;
    const bool others_shared =
        std::any_of(held.shared.begin(), held.shared.end(), [&](int other) { return other != fd; });
    // The simulator cannot wait for a lock to be freed, so a request that would block fails with
    // EDEADLK and one with LOCK_NB gets the usual EWOULDBLOCK.
    if (others_exclusive || (kind == LOCK_EX && others_shared))
        return failure((operation & LOCK_NB) != 0 ? EWOULDBLOCK : EDEADLK);
    // The old lock goes only after the conflict test, so a refused change leaves it in place.
    drop_file_lock(fd);
    FileLock& mine = file_locks_[inode];
    if (kind == LOCK_EX)
        mine.exclusive = fd;
    else
        mine.shared.push_back(fd);
    return 0;
}

// The type test follows enter_fd, so a call on the wrong kind of device is still counted and can
// still meet a fault.
FlashSim::Descriptor* FlashSim::enter_block(Op op, int fd, Gate* gate)
{
    Descriptor* desc = enter_fd(op, fd, gate);
    if (desc != nullptr && (desc->device_object || device(desc->path).geometry.node != NodeType::block)) {
        errno = ENOTTY;
        return nullptr;
    }
    return desc;
}

// Leaves the descriptor's own position alone. At or past the end it returns 0, not an error.
ssize_t FlashSim::pread(int fd, void* buffer, std::size_t length, std::uint64_t position)
{
    Gate gate;
    Descriptor* desc = enter_block(Op::pread, fd, &gate);
    if (desc == nullptr)
        return -1;
    Device& dev = device(desc->path);
    if (position >= dev.bytes.size())
        return 0;
    std::size_t count = std::min<std::uint64_t>(length, dev.bytes.size() - position);
    if (gate.short_count)
        count = std::min(count, *gate.short_count);
    std::memcpy(buffer, dev.bytes.data() + position, count);
    dev.bytes_read += count;
    return static_cast<ssize_t>(count);
}

// Overwrites bytes freely, with no erase needed, and does not move the descriptor's position;
// write does that itself for block devices.
ssize_t FlashSim::pwrite(int fd, const void* buffer, std::size_t length, std::uint64_t position)
{
    Gate gate;
    Descriptor* desc = enter_block(Op::pwrite, fd, &gate);
    if (desc == nullptr)
        return -1;
    if (!writable(desc->flags))
        return failure(EBADF);
    Device& dev = device(desc->path);
    if (dev.read_only())
        return failure(EPERM);
    if (length == 0)
        return 0;
    if (position >= dev.bytes.size())
        return failure(ENOSPC);
    std::size_t count = std::min<std::uint64_t>(length, dev.bytes.size() - position);
    if (gate.short_count)
        count = std::min(count, *gate.short_count);

    write_lengths_.push_back(count);
    bool power_goes = false;
    // Asks under Op::write, so one armed cut counts writes on every kind of device.
    const std::optional<std::size_t> partial = power_cut_point(Op::write, power_goes);
    // A write cut short keeps the whole sectors written before the cut.
    const std::uint64_t sector = dev.geometry.erase_size;
    // With 512-byte sectors, a cut 700 bytes after 768 rounds 1468 down to 1024, so 256 bytes are
    // kept. A cut after 100 bytes rounds 868 down to 512, before the start; the inner min on the
    // next line makes that 0 instead of wrapping.
    const std::uint64_t sectors_end = partial ? (position + *partial) / sector * sector : position + count;
    const auto written =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, sectors_end - std::min(sectors_end, position)));
    const auto* source = static_cast<const std::uint8_t*>(buffer);
    std::copy(source, source + written, dev.bytes.begin() + static_cast<std::ptrdiff_t>(position));
    dev.bytes_written += written;
    if (power_goes)
        power_off_ = true;
    if (partial)
        return failure(EIO);
    return static_cast<ssize_t>(count);
}

// Writes land in the bytes at once, so there is nothing to flush; the call exists to be counted
// and to fail on request.
int FlashSim::fsync(int fd)
{
    return enter_fd(Op::fsync, fd) == nullptr ? -1 : 0;
}

int FlashSim::drop_cached(int fd, std::uint64_t /*position*/, std::uint64_t /*length*/)
{
    // Returns the error number itself, not -1, in the manner of posix_fadvise. No cache is
    // modelled, so success changes nothing.
    return enter_block(Op::drop_cached, fd) == nullptr ? errno : 0;
}

int FlashSim::get_size(int fd, std::uint64_t* size)
{
    Descriptor* desc = enter_block(Op::size, fd);
    if (desc == nullptr)
        return -1;
    *size = device(desc->path).bytes.size();
    return 0;
}

int FlashSim::get_read_only(int fd, int* read_only)
{
    Descriptor* desc = enter_block(Op::read_only, fd);
    if (desc == nullptr)
        return -1;
    *read_only = device(desc->path).read_only() ? 1 : 0;
    return 0;
}

int FlashSim::read_force_ro(const fwenv::DeviceIdentity& identity)
{
    // The path is the one the device was added under, so a fault for this call must name that path
    // and not a link or second node.
    auto& [path, dev] = device_numbered(identity);
    if (enter(Op::force_ro, path).fail)
        return -1;
    if (!dev.force_ro)
        return failure(ENOENT);
    return *dev.force_ro ? 1 : 0;
}

int FlashSim::write_force_ro(const fwenv::DeviceIdentity& identity, bool read_only)
{
    auto& [path, dev] = device_numbered(identity);
    if (enter(Op::force_ro, path).fail)
        return -1;
    if (!dev.force_ro)
        return failure(ENOENT);
    dev.force_ro = read_only;
    return 0;
}

// Answers 1 with the volume filled in, 0 for a device that is no UBI volume, leaving the output
// untouched, or -1 on failure.
int FlashSim::ubi_volume(const fwenv::DeviceIdentity& identity, fwenv::UbiVolume* volume)
{
    auto& [path, dev] = device_numbered(identity);
    if (enter(Op::ubi_volume, path).fail)
        return -1;
    if (dev.geometry.node != NodeType::ubi_volume)
        return 0;
    *volume = fwenv::UbiVolume{dev.bytes.size(), dev.geometry.erase_size, dev.geometry.static_volume};
    return 1;
}

// Begins either kind of volume change; the data follows through write on the same descriptor. All
// checks come before the first change, so a refusal leaves the contents intact.
int FlashSim::start_volume_change(Op op, int fd, bool one_leb, std::uint64_t start, std::uint64_t bytes)
{
    Descriptor* desc = enter_fd(op, fd);
    if (desc == nullptr)
        return -1;
    Device& dev = device(desc->path);
    if (desc->device_object || dev.geometry.node != NodeType::ubi_volume)
        return failure(ENOTTY);
    if (!writable(desc->flags) || (one_leb && dev.geometry.static_volume))
        return failure(EROFS);
    // A one-block change may bring at most one erase block, an update at most the whole volume.
    const std::uint64_t room = one_leb ? dev.geometry.erase_size : dev.bytes.size();
    if (start >= dev.bytes.size() || bytes > room)
        return failure(EINVAL);
    // The kernel takes the volume exclusively for the change: no other
    // descriptor may have it open.
    const std::string& device_path = node(desc->path).device;
    // Compares devices, not paths, so a descriptor opened through another node also counts. Those
    // from open_lock do not.
    for (const auto& [other_fd, other] : descriptors_)
        if (other_fd != fd && !other.device_object && node(other.path).device == device_path)
            return failure(EBUSY);
    if (!one_leb) {
        // The update erases the volume first and marks it until it ends.
        std::fill(dev.bytes.begin(), dev.bytes.end(), std::uint8_t{0xFF});
        dev.update_marker = true;
    }
    // Replaces any unfinished change that this descriptor had begun.
    dev.change = VolumeChange{fd, one_leb, start, bytes};
    // No write need follow an announcement of 0 bytes, so it completes here: an update leaves an
    // empty volume with its marker cleared, a block change a block of 0xFF.
    if (bytes == 0)
        complete_change(dev);
    return 0;
}

int FlashSim::start_volume_update(int fd, std::int64_t bytes)
{
    if (bytes < 0)
        return failure(EINVAL);
    return start_volume_change(Op::volume_update, fd, false, 0, static_cast<std::uint64_t>(bytes));
}

int FlashSim::start_leb_change(int fd, std::int32_t leb, std::int32_t bytes)
{
    if (leb < 0 || bytes < 0)
        return failure(EINVAL);
    const Descriptor* desc = descriptor(fd);
    // Zero for an unknown or device-object descriptor is only a placeholder, because
    // start_volume_change refuses both. Otherwise block 3 with a size of 0x1F000 starts at
    // 0x5D000.
    const std::uint64_t leb_size = desc != nullptr && !desc->device_object ? device(desc->path).geometry.erase_size : 0;
    return start_volume_change(Op::leb_change, fd, true, static_cast<std::uint64_t>(leb) * leb_size,
                               static_cast<std::uint64_t>(bytes));
}

// Needs a pending change whose announced bytes have all arrived. An update has already put its
// data in place, so only its marker is left to clear.
void FlashSim::complete_change(Device& dev)
{
    VolumeChange& change = *dev.change;
    if (change.one_leb) {
        // The new block replaces the old one at once, padded with 0xFF.
        const auto block = dev.bytes.begin() + static_cast<std::ptrdiff_t>(change.start);
        std::fill(block, block + dev.geometry.erase_size, std::uint8_t{0xFF});
        std::copy(change.received.begin(), change.received.end(), block);
    } else {
        dev.update_marker = false;
    }
    // Comes last because change refers to the object that this destroys.
    dev.change.reset();
}

ssize_t FlashSim::write_volume(Device& dev, int fd, const std::uint8_t* source, std::size_t length, Gate gate)
{
    if (!dev.change || dev.change->fd != fd)
        return failure(EPERM); // the volume takes no direct writes
    VolumeChange& change = *dev.change;
    // Bytes beyond the announced total are not taken: with 100 expected and 90 received, a write
    // of 20 returns 10.
    std::size_t count = std::min<std::uint64_t>(length, change.expected - change.received.size());
    if (gate.short_count)
        count = std::min(count, *gate.short_count);
    write_lengths_.push_back(count);
    bool power_goes = false;
    const std::optional<std::size_t> partial = power_cut_point(Op::write, power_goes);
    const std::size_t taken = partial ? std::min(*partial, count) : count;
    // An update writes as it goes, so a cut leaves partial data under the marker. A block change
    // only collects, and the old block stays whole until complete_change.
    if (!change.one_leb) {
        const auto at = dev.bytes.begin() + static_cast<std::ptrdiff_t>(change.start + change.received.size());
        std::copy(source, source + taken, at);
    }
    // Kept for updates too, since its size is the measure of progress for both kinds.
    change.received.insert(change.received.end(), source, source + taken);
    dev.bytes_written += taken;
    // A write cut short never completes the change, even if its partial bytes happen to reach the
    // total.
    if (!partial && change.received.size() == change.expected)
        complete_change(dev);
    if (power_goes)
        power_off_ = true;
    if (partial)
        return failure(EIO);
    return static_cast<ssize_t>(count);
}

} // namespace flash_sim
