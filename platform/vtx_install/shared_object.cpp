#include "platform/vtx_install/shared_object.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>

#include <boost/throw_exception.hpp>

#include "foundation/zu/file_descriptor.hpp"

namespace torv::vtx_install {
namespace {

#if defined(__x86_64__)
constexpr unsigned this_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned this_machine = EM_AARCH64;
#elif defined(__i386__)
constexpr unsigned this_machine = EM_386;
#elif defined(__arm__)
constexpr unsigned this_machine = EM_ARM;
#elif defined(__riscv)
constexpr unsigned this_machine = EM_RISCV;
#else
#error "the machine's ELF architecture is unknown"
#endif
constexpr unsigned char this_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char this_byte_order =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
// More than any library's table of dynamic symbols or of their names.
constexpr std::uint64_t max_table_size = 64 << 20;

/// The file's bytes, each read checked against its size: the file comes from outside.
class elf_file {
 public:
  elf_file(const zu::filesystem::upath& path, std::string name)
      : name_(std::move(name)), descriptor_(open(path)) {
    struct stat status {};
    if (::fstat(descriptor_.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
      refuse("is no regular file");
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
  }

  [[noreturn]] void refuse(const std::string& what) const {
    BOOST_THROW_EXCEPTION(std::runtime_error("the library '" + name_ + "' " + what));
  }

  /// `count` objects from `offset` on, or a refusal that the file lacks them.
  template <class T>
  std::vector<T> read(std::uint64_t offset, std::uint64_t count, const char* what) const {
    if (count > max_table_size / sizeof(T)) refuse(std::string("has a ") + what + " too large");
    const std::uint64_t bytes = count * sizeof(T);
    if (offset > size_ || bytes > size_ - offset)
      refuse(std::string("is cut short in its ") + what);
    std::vector<T> objects(count);
    boost::system::error_code ec;
    const std::size_t got = descriptor_.read_at(objects.data(), bytes, offset, ec);
    if (ec) refuse("cannot be read: " + ec.message());
    // The file was of that size when the check began.
    if (got < bytes) refuse(std::string("is cut short in its ") + what);
    return objects;
  }

  std::uint64_t size() const { return size_; }

 private:
  zu::file_descriptor open(const zu::filesystem::upath& path) const {
    try {
      return zu::file_descriptor::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    } catch (const std::exception&) {
      refuse("is not in the archive");
    }
  }

  const std::string name_;
  const zu::file_descriptor descriptor_;
  std::uint64_t size_ = 0;
};

void check_header(const elf_file& file, const ElfW(Ehdr) & header) {
  const unsigned char* ident = header.e_ident;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) file.refuse("is no ELF file");
  if (ident[EI_CLASS] != this_class) {
    file.refuse(std::string("is not of this machine's class, ") +
                (this_class == ELFCLASS64 ? "64" : "32") + "-bit");
  }
  if (ident[EI_DATA] != this_byte_order) file.refuse("is not in this machine's byte order");
  if (header.e_machine != this_machine) {
    file.refuse("is built for another architecture (ELF machine " +
                std::to_string(header.e_machine) + ", this machine's is " +
                std::to_string(this_machine) + ")");
  }
  if (header.e_type != ET_DYN) file.refuse("is no shared object");
}

bool exports_function(const ElfW(Sym) & symbol, const std::vector<char>& names,
                      std::string_view wanted) {
  if (symbol.st_name >= names.size() || symbol.st_shndx == SHN_UNDEF) return false;
  const unsigned binding = ELF64_ST_BIND(symbol.st_info);
  if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || (binding != STB_GLOBAL && binding != STB_WEAK) ||
      ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) {
    return false;
  }
  const std::string_view rest(names.data() + symbol.st_name, names.size() - symbol.st_name);
  const std::size_t end = rest.find('\0');
  return end != rest.npos && rest.substr(0, end) == wanted;
}

}  // namespace

void check_shared_object(const zu::filesystem::upath& library, std::string_view entry_point) {
  const elf_file file(library, library.filename().native());
  if (file.size() < sizeof(ElfW(Ehdr))) file.refuse("is no ELF file");
  const auto header = file.read<ElfW(Ehdr)>(0, 1, "header").front();
  check_header(file, header);

  if (header.e_shnum != 0 && header.e_shentsize != sizeof(ElfW(Shdr))) {
    file.refuse("has sections of an unknown size");
  }
  const auto sections = file.read<ElfW(Shdr)>(header.e_shoff, header.e_shnum, "section headers");
  for (const ElfW(Shdr) & symbols : sections) {
    if (symbols.sh_type != SHT_DYNSYM) continue;
    if (symbols.sh_entsize != sizeof(ElfW(Sym)) || symbols.sh_link >= sections.size() ||
        sections[symbols.sh_link].sh_type != SHT_STRTAB) {
      file.refuse("has a damaged table of dynamic symbols");
    }
    const ElfW(Shdr)& strings = sections[symbols.sh_link];
    const auto names = file.read<char>(strings.sh_offset, strings.sh_size, "names of symbols");
    const auto table = file.read<ElfW(Sym)>(symbols.sh_offset, symbols.sh_size / sizeof(ElfW(Sym)),
                                            "dynamic symbols");
    for (const ElfW(Sym) & symbol : table) {
      if (exports_function(symbol, names, entry_point)) return;
    }
  }
  file.refuse("has no function '" + std::string(entry_point) + "' among its dynamic symbols");
}

}  // namespace torv::vtx_install
