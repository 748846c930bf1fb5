// Copies of live path entries, field by field.
#include "pefield.h"

#include <algorithm>
#include <utility>

#include "vsbase/relaxed.h"

namespace hubr {

namespace {

// A field wider than a byte: where it lies and its size.
struct Span {
  uint16_t at;
  uint8_t width;
};

#define PE_SPAN(m)                                                  \
  Span {                                                            \
    static_cast<uint16_t>(offsetof(PATH_ENTRY, m)),                 \
        static_cast<uint8_t>(sizeof(std::declval<PATH_ENTRY&>().m)) \
  }

constexpr Span kCommon[] = {PE_SPAN(name_word),       PE_SPAN(buffer_size),
                            PE_SPAN(pw_state),        PE_SPAN(server_index),
                            PE_SPAN(partner_path),    PE_SPAN(path_number),
                            PE_SPAN(suspend_time),    PE_SPAN(timeout_count),
                            PE_SPAN(path_buff_ptr),   PE_SPAN(bytes_moved),
                            PE_SPAN(busy_samples),    PE_SPAN(up_samples),
                            PE_SPAN(fail_count),      PE_SPAN(maximum),
                            PE_SPAN(thread_starting), PE_SPAN(thread_id),
                            PE_SPAN(stop_reason),     PE_SPAN(last_rc),
                            PE_SPAN(request_count),   PE_SPAN(fail_code),
                            PE_SPAN(trace_depth),     PE_SPAN(entry_called),
                            PE_SPAN(all_busy_count),  PE_SPAN(bound.row),
                            PE_SPAN(trace_id),        PE_SPAN(table_index),
                            PE_SPAN(stop_time),       PE_SPAN(restart_failures),
                            PE_SPAN(start_time),      PE_SPAN(quantity),
                            PE_SPAN(instance),        PE_SPAN(ext),
                            PE_SPAN(progress_code),   PE_SPAN(perf_buff),
                            PE_SPAN(perf_next),       PE_SPAN(last_reply),
                            PE_SPAN(last_function),   PE_SPAN(perf_file),
                            PE_SPAN(trace_file)};

constexpr Span kNetb[] = {PE_SPAN(u.netb.ncb_area), PE_SPAN(u.netb.unique_name),
                          PE_SPAN(u.netb.session)};
constexpr Span kLocal[] = {
    PE_SPAN(u.local.extended),      PE_SPAN(u.local.instance),    PE_SPAN(u.local.init),
    PE_SPAN(u.local.start),         PE_SPAN(u.local.server),      PE_SPAN(u.local.term),
    PE_SPAN(u.local.netmgr),        PE_SPAN(u.local.dump),        PE_SPAN(u.local.requests),
    PE_SPAN(u.local.entries_bound), PE_SPAN(u.local.parm_given),  PE_SPAN(u.local.entry),
    PE_SPAN(u.local.module),        PE_SPAN(u.local.InitUI),      PE_SPAN(u.local.server_ui),
    PE_SPAN(u.local.Manage),        PE_SPAN(u.local.manage_found)};
constexpr Span kFast[] = {PE_SPAN(u.fast.node_path)};
constexpr Span kTcpip[] = {PE_SPAN(u.tcpip.socket), PE_SPAN(u.tcpip.host_name),
                           PE_SPAN(u.tcpip.connect_timeout)};
constexpr Span kNode[] = {PE_SPAN(u.node.ncb_area),  PE_SPAN(u.node.node_start),
                          PE_SPAN(u.node.node_stop), PE_SPAN(u.node.fp_service),
                          PE_SPAN(u.node.fp_get),    PE_SPAN(u.node.fp_last)};

#undef PE_SPAN

struct Spans {
  const Span* first;
  size_t count;
};
template <size_t N>
constexpr Spans spans(const Span (&a)[N]) {
  return {a, N};
}

// The fields of the kind area of a path of this kind.
Spans kind_spans(uint8_t kind, bool node) {
  if (node) return spans(kNode);
  switch (kind) {
    case PE_KIND_NETBIOS:
    case PE_KIND_LOCNETB:
      return spans(kNetb);
    case PE_KIND_LOCAL:
      return spans(kLocal);
    case PE_KIND_FASTPATH:
      return spans(kFast);
    case PE_KIND_TCPIP:
      return spans(kTcpip);
    default:
      return {nullptr, 0};
  }
}

void load(uint8_t* out, uint8_t* from, uint8_t width) {
  switch (width) {
    case 2: {
      const uint16_t v = vsbase::load_relaxed(*reinterpret_cast<uint16_t*>(from));
      std::memcpy(out, &v, sizeof v);
      break;
    }
    case 4: {
      const uint32_t v = vsbase::load_relaxed(*reinterpret_cast<uint32_t*>(from));
      std::memcpy(out, &v, sizeof v);
      break;
    }
    case 8: {
      const uint64_t v = vsbase::load_relaxed(*reinterpret_cast<uint64_t*>(from));
      std::memcpy(out, &v, sizeof v);
      break;
    }
    default:
      vsbase::load_bytes_relaxed(out, from, width);
  }
}

}  // namespace

[[gnu::noinline]] void copy_transport_area(void* to, const void* from, size_t size) {
  vsbase::copy_relaxed(to, from, size);
}

void snapshot_entry(const PATH_ENTRY& e, bool node, uint8_t* out, size_t size) {
  size = std::min<size_t>(size, PE_SIZE);
  auto* from = reinterpret_cast<uint8_t*>(const_cast<PATH_ENTRY*>(&e));
  uint8_t width[PE_SIZE] = {};
  for (const Span& s : kCommon) width[s.at] = s.width;
  const Spans kind = kind_spans(ld(const_cast<PATH_ENTRY&>(e).path_kind), node);
  for (size_t i = 0; i < kind.count; ++i) width[kind.first[i].at] = kind.first[i].width;
  size_t i = 0;
  while (i < size) {
    const size_t w = width[i] != 0 && i + width[i] <= size ? width[i] : 1;
    load(out + i, from + i, static_cast<uint8_t>(w));
    i += w;
  }
}

}  // namespace hubr
