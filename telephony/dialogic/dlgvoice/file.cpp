// DLGVOICE: function 9, file play. The name a client gives is resolved
// inside the media directory (VS_VPMEDIA, else the current directory).
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "dlgvoice.h"
#include "dxtrace.h"
#include "gparm.h"
#include "mediapath.h"
#include "phsubr.h"
#include "sysk_sem.h"

namespace dlgvoice {
namespace {

constexpr uint16_t kEncWave = 5;
// The name inside the media directory (VS_VPMEDIA, else the current one).
std::string resolve(std::string_view name) {
  const char* dir = dll_getenv("VS_VPMEDIA");
  return media_path(name, dir != nullptr ? dir : "");
}

}  // namespace

int playfile(PIB* pib, HTLDS req, uint32_t, HTLDS rep, int16_t* funrc, int32_t* aux) {
  VoiceInst* v = vi(pib);
  *funrc = VP_RC_OK;
  *aux = 0;
  pib_set_progress(pib, 901);
  if (!off_hook(pib, funrc)) return kError;
  const PlayCheck ec = check_play_type(pib, funrc);
  if (ec == PlayCheck::kRefused) return kError;
  if (ec == PlayCheck::kBargeIn) {
    if (v->usBusType == NIF_BUS_SC) ts_makeniflisten(pib, -1);
    const int result = append_playrep(pib, rep, "playfile", "playfile",
                                      VPD_PLAYREP_DATA{VP_REASON_STREAMSTOP, 0, 0, 0}, funrc);
    pib_set_progress(pib, 920);
    return result;
  }
  uint16_t elen = 0;
  const void* el =
      find_cmd(pib, req, VPD_PLAYFILECMD, sizeof(VPD_PLAYFILECMD_HDR), "playfile find cmd1",
               "VP playfile find command 1 error %d", true, funrc, aux, &elen);
  if (el == nullptr) return kError;
  VPD_PLAYFILECMD_HDR cmd;
  std::memcpy(&cmd, el, sizeof cmd);
  const size_t name_len = elen - sizeof cmd;
  tr(pib, "playfile name length", static_cast<int>(name_len));
  std::string_view name(static_cast<const char*>(el) + sizeof cmd, name_len);
  // A terminating NUL is allowed; the name ends there.
  if (const size_t nul = name.find('\0'); nul != std::string_view::npos) {
    if (name.find_first_not_of('\0', nul) != std::string_view::npos)
      name = {};
    else
      name = name.substr(0, nul);
  }
  const std::string path = resolve(name);
  trf(pib, "%.*s", static_cast<int>(std::min<size_t>(name.size(), 200)), name.data());
  pib_set_progress(pib, 902);
  if (path.empty() || access(path.c_str(), F_OK) != 0) {
    tr(pib, "playfile file access");
    *funrc = VP_RC_NOFILE;
    return kError;
  }
  const bool wave = cmd.usEncoding == kEncWave;
  uint16_t rate = 0, mode = 0;
  if (!wave) {
    if (!play_rate(pib, v, cmd.usRate, "playfile", &rate, funrc, aux)) return kError;
    mode = rate == 8000 ? PM_SR8 : PM_SR6;
    switch (cmd.usEncoding) {
      case 2:
        mode |= MD_PCM;
        break;
      case 3:
        mode |= MD_ADPCM;
        break;
      case 98:
      case 99:
        mode |= cfg_mode(v);
        break;
      default:
        tr(pib, "playfile inv encoding", cmd.usEncoding);
        ts_loginterr(pib, 1, "VP playfile invalid MODE %d", cmd.usEncoding);
        *funrc = VP_RC_INVALID;
        *aux = 3;
        return kError;
    }
    if (cmd.sALaw != 0) mode |= PM_ALAW;
  }
  DV_TPT* tpt = (cmd.bPlayFlags & VP_PLAY_TONEEND) != 0 ? v->pPlayTpt : v->pPlayNoDigit;
  const bool sc = v->usBusType == NIF_BUS_SC;
  if (sc && ts_makeniflisten(pib, v->lOwnTx) != 0) {
    *funrc = VP_RC_ERROR;
    return kError;
  }
  int16_t reason = 0, tones = 0;
  int32_t bytes = 0;
  bool answer = true;
  bool watch = false;
  pib_set_progress(pib, 903);
  if (const PlayStart go = play_start(pib, funrc, &reason, &tones); go == PlayStart::kFailed) {
    answer = false;
  } else if (go == PlayStart::kGo) {
    watch = v->lUseNifDiscon != 0;
    start_echo_cancel(pib);
    st(v->sStopComp, -1);
    st(v->ulStartTime, now_ms());
    int rc;
    if (wave) {
      DxTraceCall(pib, 0, "dx_playwav", "playfile", v->sChan, tpt, nullptr, nullptr);
      rc = dx_playwav(v->sChan, path.c_str(), tpt, 0);
      DxTraceResult(pib, "dx_playwav", "playfile", static_cast<int16_t>(rc), v->sChan, 0, 1);
    } else {
      DxTraceCall(pib, 0, "dx_playf", "playfile", v->sChan, tpt, nullptr, "sNewMode=%04X", mode);
      rc = dx_playf(v->sChan, path.c_str(), tpt, mode);
      DxTraceResult(pib, "dx_playf", "playfile", static_cast<int16_t>(rc), v->sChan, 0, 1);
      v->usLastPlayRate = rate;
    }
    st(v->lVpActive, 0);
    cs_eventsem_post(v->hStopEvent);
    pib_set_progress(pib, 904);
    if (rc == -1) {
      play_failed(pib, "playfile", rc, mode, VP_RC_FILEMODE, funrc);
      answer = false;
    } else {
      const long mask = ATDX_TERMMSK(v->sChan);
      tr(pib, "Term reason from dx_playf", static_cast<int>(mask));
      handle_tpt_term(pib, mask);
      bytes = static_cast<int32_t>(ATDX_TRCOUNT(v->sChan));
      if ((cmd.bPlayFlags & VP_PLAY_CLRDIGITS) != 0) dx_clrdigbuf(v->sChan);
      tones = static_cast<int16_t>(ATDX_BUFDIGS(v->sChan));
      if ((mask & TM_EOD) != 0) {
        reason = VP_REASON_EOD;
      } else if ((mask & TM_USRSTOP) != 0) {
        const int16_t stop = ld(v->sStopComp);
        reason = watch && ld(v->lVpStopped) != 0 ? VP_REASON_HANGUP
                 : stop == 16                    ? VP_REASON_STREAMSTOP
                                                 : VP_REASON_STOPPED;
        st(v->ulLastStop, now_ms());
      } else if ((mask & (TM_DIGIT | TM_MAXDTMF)) != 0) {
        reason = VP_REASON_TONE;
      } else if ((mask & TM_MAXTIME) != 0) {
        tr(pib, "playfile term on may time");
        ts_loginterr(pib, 1, "VP playfile term on time cap %d min.", comp().usPlayCap / 600);
        reason = VP_REASON_HANGUP;
      } else if ((mask & (TM_MAXSIL | TM_MAXNOSIL | TM_LCOFF | TM_PATTERN | TM_TONE)) != 0) {
        reason = VP_REASON_HANGUP;
      } else {
        tr(pib, "playfile term reas", static_cast<int>(mask));
        ts_loginterr(pib, 1, "VP playfile term reason %d", static_cast<int>(mask));
        *funrc = VP_RC_ERROR;
        answer = false;
      }
    }
  }
  if (watch && ld(v->lVpStopped) == 0) monitor_disconnect_stop(pib);
  if (sc) ts_makeniflisten(pib, -1);
  if (answer && append_playrep(pib, rep, "playfile", "playfile",
                               VPD_PLAYREP_DATA{reason, tones, 0, bytes}, funrc) == kFatal)
    return kFatal;
  pib_set_progress(pib, 920);
  return *funrc == VP_RC_OK ? kDone : kError;
}

}  // namespace dlgvoice
