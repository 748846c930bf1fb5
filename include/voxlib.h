/* VOXLIB: the voice board library (libvoxlib.so), simulated.
 *
 * Voice boards "dxxxB<n>" carry four channels each, "dxxxB<n>C<m>". Every
 * channel transmits on its own timeslot of the simulated SC bus and listens
 * to at most one timeslot; plays put audio on the transmit timeslot, records
 * take it from the listened one. Media functions are synchronous: the call
 * returns when the function has ended, and the termination mask, the bytes
 * transferred and the digits say how. User-I/O callbacks run on the
 * library's pacing threads at the real rate of the coding, on the media
 * clock (voxsim.h), never on the caller's thread.
 *
 * Every call answers 0 (or a count) on success and -1 on failure; the
 * failure's code is ATDV_LASTERR of the device, or of SRL_DEVICE for a
 * call that had no open device (dx_open, a bad descriptor). Attribute
 * reads (ATDX_*) answer AT_FAILURE when the value cannot be read.
 *
 * Values of this header are the library's own; docs/boards-media.md lists
 * them. */
#ifndef VS_VOXLIB_H
#define VS_VOXLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- devices and errors --------------------------------------------- */

#define SRL_DEVICE 0    /* pseudo device of calls without an open device */
#define AT_FAILURE (-1) /* attribute that cannot be read */
#define DX_MAXBOARDS 1536
#define DX_CHANSPERBOARD 4

/* Last errors (ATDV_LASTERR). */
#define EDX_NOERROR 0
#define EDX_SYSTEM 1
#define EDX_FWERROR 2
#define EDX_TIMEOUT 3
#define EDX_BADIOTT 4
#define EDX_BADTPT 5
#define EDX_BADPARM 6
#define EDX_BADDEV 7
#define EDX_BADPROD 8
#define EDX_BUSY 9
#define EDX_IDLE 10
#define EDX_STOPRINGS 11
#define EDX_WTRINGSTOP 11
#define EDX_BADWAVEFILE 12
#define EDX_XPBPARM 13
#define EDX_NOSUPPORT 14
#define EDX_NOTIMP 15
#define EDX_TONEID 65
#define EDX_MAXTMPLT 66
#define EDX_INVSUBCMD 67
#define EDX_CHANNUM 68
#define EDX_FREQDET 69
#define EDX_CADENCE 70
#define EDX_ASCII 71
#define EDX_DIGTYPE 72
#define EDX_MSGSTATUS 73
#define EDX_SVADJBLKS 74
#define EDX_SPDVOL 75
#define EDX_SVMTSIZE 76
#define EDX_SVMTRANGE 77
#define EDX_NONZEROSIZE 78
#define EDX_FLAGGEN 79
#define EDX_FREQGEN 80
#define EDX_AMPLGEN 81
#define EDX_SH_CMDBLOCK 89
#define EDX_SH_BADCMD 96
#define EDX_SH_LIBBSY 97
#define EDX_SH_BADINDX 98
#define EDX_SH_LIBNOTINIT 99
#define EDX_SH_NOCLK 100
#define EDX_SH_MISSING 102
#define EDX_SH_BADMODE 106
#define EDX_OPENFAIL 110 /* dx_open of a name that is no device */
#define EDX_SH_BADLCLTS 111
#define EDX_SH_BADTYPE 112
#define EDX_SH_BADEXTTS 113
#define EDX_SH_LCLTSCNCT 114
#define EDX_SH_LCLDSCNCT 115
#define EDX_CLIDINFO 128
#define EDX_CLIDBLK 129
#define EDX_CLIDOOA 130
#define EDX_BADREGVALUE 144
#define EDX_BADTSFFILE 145
#define EDX_BADTSFDATA 146
#define EDX_FEATUREDISABLED 147

/* Opens a board ("dxxxB<n>", n from 1) or channel ("dxxxB<n>C<m>", m 1 to
 * 4); oflags is not used. A descriptor of 1 or more, or -1 with
 * ATDV_LASTERR(SRL_DEVICE) EDX_OPENFAIL and errno ENOENT. A device may be
 * opened more than once; every descriptor reaches the same device. */
int dx_open(const char* name, int oflags);
/* Closes a descriptor; a function still running on the channel goes on. */
int dx_close(int dev);

long ATDV_LASTERR(int dev);
const char* ATDV_ERRMSGP(int dev); /* text of the last error; never null */
const char* ATDV_NAMEP(int dev);   /* device name; "" for a bad descriptor */
long ATDV_SUBDEVS(int dev);        /* channels of a board, 0 for a channel */

/* ---- channel state and results --------------------------------------- */

#define CS_IDLE 1
#define CS_PLAY 2
#define CS_RECD 3
#define CS_DIAL 4
#define CS_GTDIG 5
#define CS_TONE 6
#define CS_STOPD 7
#define CS_HOOK 11
#define CS_WINK 12
#define CS_CALL 13   /* call-progress analysis after a dial */
#define CS_RECDEC 17 /* recording while listening with an echo reference */

/* Termination mask (ATDX_TERMMSK); 0 is TM_NORMTERM. */
#define TM_NORMTERM 0x0
#define TM_MAXDTMF 0x1
#define TM_MAXSIL 0x2
#define TM_MAXNOSIL 0x4
#define TM_LCOFF 0x8
#define TM_IDDTIME 0x10
#define TM_MAXTIME 0x20
#define TM_DIGIT 0x40
#define TM_PATTERN 0x80
#define TM_USRSTOP 0x100
#define TM_EOD 0x200
#define TM_TONE 0x2000
#define TM_ERROR 0x80000

long ATDX_STATE(int chdev);
long ATDX_TERMMSK(int chdev);     /* of the last function */
long ATDX_TRCOUNT(int chdev);     /* bytes played or recorded by the last function */
long ATDX_BUFDIGS(int chdev);     /* digits in the digit buffer */
long ATDX_TONEID(int chdev);      /* tone that ended the last function with TM_TONE */
long ATDX_HOOKST(int chdev);      /* DX_ONHOOK or DX_OFFHOOK */
long ATDX_LINEST(int chdev);      /* RLS_* bits */
long ATDX_XFERBUFSIZE(int chdev); /* user-I/O transfer size in bytes */

#define DX_ONHOOK 0
#define DX_OFFHOOK 1
#define RLS_RINGBK 0x04
#define RLS_HOOK 0x08
#define RLS_RING 0x10
#define RLS_LCSENSE 0x20
#define RLS_DTMF 0x40
#define RLS_SILENCE 0x80

int dx_sethook(int chdev, int hookstate, unsigned short mode);

/* Ends the channel's function with TM_USRSTOP (a dial or call analysis
 * too). mode EV_SYNC waits until the function has ended; any other mode
 * returns at once. 0 also when the channel is idle. */
#define EV_SYNC 0x0000
#define EV_ASYNC 0x8000 /* in a media function's mode: not supported */
int dx_stopch(int chdev, unsigned short mode);

/* ---- parameters ---------------------------------------------------------
 * Channel parameters have ids 0x2000xxxx, board parameters 0x2080xxxx; a
 * value is an int. Any id of the device's class is kept and read back. */
#define DXCH_DTMFTLK 0x20000101
#define DXCH_DTMFDEB 0x20000201
#define DXCH_DTINITSET 0x20000203
#define DXCH_ADSIALERT_LENGTH 0x2000020D
#define DXCH_ADSIALERT_ACK 0x2000020E
#define DXCH_ADSIACK_LENGTH 0x2000020F
#define DXCH_ADSIACK_FSK 0x20000210
#define DXCH_ADSIALERT_AMPL 0x20000211
#define DXBD_CHANNEL_CLASS 0x20000000
#define DXBD_BOARD_CLASS 0x20800000
int dx_setparm(int dev, unsigned long parm, void* valuep);
int dx_getparm(int dev, unsigned long parm, void* valuep);

/* User-I/O transfer size codes (dx_setchxfercnt); the size at open is
 * DX_XFER_16K. */
#define DX_XFER_4K 0
#define DX_XFER_8K 1
#define DX_XFER_16K 2
#define DX_XFER_32K 3
#define DX_XFER_2K 4
#define DX_XFER_1K 5
#define DX_XFER_1536 6
int dx_setchxfercnt(int chdev, int code);

/* Device information (dx_getctinfo). */
typedef struct CT_DEVINFO {
  uint32_t ct_prodid;
  unsigned char ct_devfamily;
  unsigned char ct_devmode;
  unsigned char ct_nettype;
  unsigned char ct_busmode;
  unsigned char ct_busencoding;
  unsigned char ct_rfu[7];
} CT_DEVINFO;
#define CT_DFD41E 2
#define CT_DMRESOURCE 1
#define CT_NTNONE 0
#define CT_BMPEB 0
#define CT_BMSCBUS 1
#define CT_BMH100 6 /* the bus mode vsim_set_bus_mode chooses; SC by default */
#define CT_BEULAW 0
#define CT_BEALAW 1
#define VOXLIB_PRODID 0x4458 /* product id of every simulated board */
int dx_getctinfo(int chdev, CT_DEVINFO* info);

/* ---- termination parameter tables ---------------------------------------
 * Entries are read in order: IO_CONT goes on with the next array entry,
 * IO_LINK with tp_nextp, IO_EOT ends the table. */
typedef struct DV_TPT {
  unsigned short tp_type;
  unsigned short tp_termno;
  unsigned short tp_length;
  unsigned short tp_flags;
  unsigned short tp_data;
  unsigned short rfu;
  struct DV_TPT* tp_nextp;
} DV_TPT;

#define IO_CONT 0x01
#define IO_LINK 0x02
#define IO_EOT 0x04

/* Terminating conditions; lengths of times are tenths of a second unless
 * said otherwise. */
#define DX_MAXDTMF 1  /* length: digits */
#define DX_MAXSIL 2   /* length: silence */
#define DX_MAXNOSIL 3 /* length: non-silence */
#define DX_LCOFF 4    /* length: loop current off, 10 ms units */
#define DX_IDDTIME 5  /* length: time between digits, from the first one */
#define DX_MAXTIME 6  /* length: function time */
#define DX_DIGMASK 7  /* length: DM_* digit bits */
#define DX_PMOFF 8    /* length: cycles; flags/data: non-silence min/max, 10 ms */
#define DX_PMON 9     /* flags/data: silence min/max, 10 ms (follows DX_PMOFF) */
#define DX_DIGTYPE 11 /* data: digit type (DG_*); length: digit, 0 any */
#define DX_TONE 12    /* length: tone id; data DX_TONEON or DX_TONEOFF */

/* tp_flags of the detection conditions (DX_MAXDTMF, DX_MAXSIL, DX_MAXNOSIL,
 * DX_LCOFF, DX_DIGMASK, DX_DIGTYPE, DX_TONE). */
#define TF_EDGE 0x00   /* only what happens during the function counts */
#define TF_LEVEL 0x01  /* digits buffered, a tone on or loop current off at the start count */
#define TF_CLREND 0x02 /* the tone or loop-current state that ended the function is used up */
#define TF_USE 0x08    /* a digit that ends a play or record stays in the buffer */

#define DX_TONEON 1
#define DX_TONEOFF 2

/* Digit mask bits of DX_DIGMASK. */
#define DM_D 0x0001
#define DM_1 0x0002
#define DM_2 0x0004
#define DM_3 0x0008
#define DM_4 0x0010
#define DM_5 0x0020
#define DM_6 0x0040
#define DM_7 0x0080
#define DM_8 0x0100
#define DM_9 0x0200
#define DM_0 0x0400
#define DM_S 0x0800
#define DM_P 0x1000
#define DM_A 0x2000
#define DM_B 0x4000
#define DM_C 0x8000

/* ---- I/O transfer tables and user I/O ------------------------------------
 * io_type is a medium with the chaining of DV_TPT: IO_DEV reads or writes
 * the file descriptor io_fhandle from io_offset; IO_MEM the buffer io_bufp
 * from io_offset; IO_UIO the user-I/O callbacks with io_fhandle as handle
 * (u_seek to io_offset first when it is not 0). io_length -1: until the
 * medium ends (a short read, the end of a file); otherwise that many
 * bytes, then the next entry. */
typedef struct DX_IOTT {
  unsigned short io_type;
  unsigned short rfu;
  int io_fhandle;
  char* io_bufp;
  unsigned long io_offset;
  long io_length;
  struct DX_IOTT* io_nextp;
  struct DX_IOTT* io_prevp;
} DX_IOTT;
#define IO_DEV 0x00
#define IO_MEM 0x08
#define IO_UIO 0x10

/* User I/O: u_read answers the bytes delivered (fewer than asked ends the
 * entry, -1 ends the play with TM_ERROR); u_write answers -1 to end the
 * record with TM_ERROR, anything else takes the whole buffer; u_seek the
 * new position or -1. Called on a library thread. */
typedef struct DX_UIO {
  int (*u_read)(int fd, char* buffer, unsigned count);
  int (*u_write)(int fd, char* buffer, unsigned count);
  long (*u_seek)(int fd, long offset, int whence);
} DX_UIO;

/* Process-wide callbacks; a channel's own (dx_setdevuio) take precedence.
 * dx_setdevuio with a null devuio removes the channel's own; retuio, when
 * given, receives a pointer to the callbacks that were in force. */
int dx_setuio(DX_UIO uio);
int dx_setdevuio(int chdev, DX_UIO* devuio, DX_UIO** retuio);

/* ---- media ----------------------------------------------------------------
 * Mode words: rate PM_SR6 (6000 Hz, also when no rate bit is set) or
 * PM_SR8 (8000 Hz); coding MD_PCM (8-bit, mu-law, or A-law with PM_ALAW)
 * or 4-bit ADPCM without it. The coding runs at rate x bits / 8 bytes per
 * second; user I/O moves the transfer size (dx_setchxfercnt) at a time. */
#define MD_ADPCM 0x0000
#define MD_PCM 0x0100
#define PM_ALAW 0x0020
#define PM_SR6 0x2000
#define PM_SR8 0x4000
#define PM_ADSI 0x0080      /* ADSI data; played like any coding */
#define PM_ADSIALERT 0x0013 /* with PM_ADSI: voice after the alert */
#define RM_TONE 0x0001      /* record: start beep (250 ms) before recording */
#define RM_ALAW PM_ALAW
#define RM_SR6 PM_SR6
#define RM_SR8 PM_SR8
#define MD_GAIN 0x0000
#define MD_NOGAIN 0x1000

int dx_play(int chdev, DX_IOTT* iott, DV_TPT* tpt, unsigned short mode);
int dx_rec(int chdev, DX_IOTT* iott, DV_TPT* tpt, unsigned short mode);
/* Plays or records a named file from its start (dx_recf creates or
 * truncates it). */
int dx_playf(int chdev, const char* filename, DV_TPT* tpt, unsigned short mode);
int dx_recf(int chdev, const char* filename, DV_TPT* tpt, unsigned short mode);
/* Plays a WAVE file in its own format: PCM 8 or 16 bits, A-law, mu-law or
 * 4-bit ADPCM, one channel; a malformed file fails with EDX_BADWAVEFILE. */
int dx_playwav(int chdev, const char* filename, DV_TPT* tpt, unsigned short mode);

/* ---- digits ----------------------------------------------------------- */
#define DG_MAXDIGS 31
typedef struct DV_DIGIT {
  char dg_value[DG_MAXDIGS + 1]; /* NUL-terminated */
  char dg_type[DG_MAXDIGS + 1];  /* '0' + the digit's DG_* type */
} DV_DIGIT;

/* Digit types: numbers in dx_addtone and DX_DIGTYPE, '0' + number in
 * dg_type. */
#define DG_DTMF 0
#define DG_MF 1
#define DG_DPD 2
#define DG_USER1 4
#define DG_USER2 5
#define DG_USER3 6
#define DG_USER4 7
#define DG_USER5 8
#define DG_DTMF_ASCII '0'
#define DG_MF_ASCII '1'
#define DG_DPD_ASCII '2'

/* Detected digit kinds (dx_setdigtyp); the mask at open is D_DTMF. Digits
 * of tones added with dx_addtone are always taken. */
#define D_DTMF 0x01
#define D_MF 0x02
#define D_DPD 0x10
#define D_DPDZ 0x20 /* dial pulses, zero-train detection */
int dx_setdigtyp(int chdev, unsigned short dmask);

/* Collects digits until the table ends the function; answers the number of
 * digits taken out of the buffer into digitp. */
int dx_getdig(int chdev, DV_TPT* tpt, DV_DIGIT* digitp, unsigned short mode);
int dx_clrdigbuf(int chdev);

/* Dials: digits 0-9 * # a-d A-D; 'T' DTMF, 'P' dial pulse, 'M' MF from
 * there on (the channel keeps the last); ',' a pause of 2 s; '!' a hook
 * flash of 500 ms; blanks are skipped. DTMF and MF digits take 100 ms, a
 * dial pulse digit 100 ms per pulse and 600 ms between digits. With
 * DX_CALLP and a DX_CAP the call is analysed afterwards (ATDX_CPTERM). */
#define DX_CALLP 0x0001
typedef struct DX_CAP {
  unsigned short ca_nbrdna, ca_stdely, ca_cnosig, ca_lcdly, ca_lcdly1, ca_hedge, ca_cnosil;
  unsigned short ca_lo1tola, ca_lo1tolb, ca_lo2tola, ca_lo2tolb, ca_hi1tola, ca_hi1tolb;
  unsigned short ca_lo1bmax, ca_lo2bmax, ca_hi1bmax, ca_nsbusy, ca_logltch, ca_higltch;
  unsigned short ca_lo1rmax, ca_lo2rmin, ca_intflg, ca_intfltr;
  unsigned short ca_hisiz, ca_alowmax, ca_blowmax, ca_nbrbeg, ca_hi1ceil, ca_lo1ceil;
  unsigned short ca_lowerfrq, ca_upperfrq, ca_timefrq, ca_rejctfrq, ca_maxansr, ca_ansrdgl;
  unsigned short ca_mxtimefrq, ca_lower2frq, ca_upper2frq;
  unsigned short ca_time2frq, ca_mxtime2frq, ca_lower3frq, ca_upper3frq, ca_time3frq;
  unsigned short ca_mxtime3frq, ca_dtn_pres, ca_dtn_npres, ca_dtn_deboff, ca_pamd_failtime;
  unsigned short ca_pamd_minring;
  unsigned char ca_pamd_spdval, ca_pamd_qtemp;
  unsigned short ca_noanswer, ca_maxintering;
  unsigned short ca_rfu[4];
} DX_CAP;
void dx_clrcap(DX_CAP* cap);
int dx_dial(int chdev, const char* dialstr, DX_CAP* cap, unsigned short mode);
int dx_initcallp(int chdev);

/* Call analysis results. */
#define CR_BUSY 7
#define CR_NOANS 8
#define CR_NORB 9
#define CR_CNCT 10
#define CR_CEPT 11
#define CR_STOPD 12
#define CR_NODIALTONE 17
#define CR_FAXTONE 18
#define CR_ERROR 256
#define CR_MEMERR 1
#define CR_TMOUTON 2
#define CR_TMOUTOFF 3
#define CR_UNEXPTN 4
#define CR_MXFRQERR 5
#define CR_UPFRQERR 6
#define CR_LGTUERR 7
#define CR_OVLRPERR 8
#define CON_CAD 1
#define CON_LPC 2
#define CON_PVD 3
#define CON_PAMD 4
long ATDX_CPTERM(int chdev);
long ATDX_CPERROR(int chdev);
long ATDX_CONNTYPE(int chdev);
long ATDX_ANSRSIZ(int chdev); /* 10 ms units */
long ATDX_DTNFAIL(int chdev); /* 'L', 'I' or 'X' */
long ATDX_CRTNID(int chdev);  /* TID_* */
long ATDX_LONGLOW(int chdev);
long ATDX_SHORTLOW(int chdev);
long ATDX_SIZEHI(int chdev);
long ATDX_FRQDUR(int chdev);
long ATDX_FRQDUR2(int chdev);
long ATDX_FRQDUR3(int chdev);
long ATDX_FRQOUT(int chdev);
long ATDX_FRQHZ(int chdev); /* first, second and third frequency, Hz */
long ATDX_FRQHZ2(int chdev);
long ATDX_FRQHZ3(int chdev);

/* ---- tones and events ------------------------------------------------- */
#define TID_DIAL_LCL 250
#define TID_DIAL_INTL 251
#define TID_DIAL_XTRA 252
#define TID_BUSY1 253
#define TID_RNGBK1 254
#define TID_BUSY2 255
#define TID_RNGBK2 256
#define TID_FAX1 258
#define TID_FAX2 259

/* Builds a tone definition (the calling thread's last built tone), which
 * dx_addtone then adds to a channel. Frequencies 1 to 3999 Hz (else
 * EDX_FREQDET); times in 10 ms units; edge TN_LEADING or TN_TRAILING. Tone
 * ids 1 to 249 (else EDX_TONEID). */
#define TN_LEADING 2
#define TN_TRAILING 4
int dx_bldst(unsigned int tid, unsigned int freq, unsigned int fq_dev, unsigned int mode);
int dx_blddt(unsigned int tid, unsigned int freq1, unsigned int fq1_dev, unsigned int freq2,
             unsigned int fq2_dev, unsigned int mode);
int dx_bldstcad(unsigned int tid, unsigned int freq, unsigned int fq_dev, unsigned int ontime,
                unsigned int ontdev, unsigned int offtime, unsigned int offtdev,
                unsigned int repcnt);
int dx_blddtcad(unsigned int tid, unsigned int freq1, unsigned int fq1_dev, unsigned int freq2,
                unsigned int fq2_dev, unsigned int ontime, unsigned int ontdev,
                unsigned int offtime, unsigned int offtdev, unsigned int repcnt);
/* Adds the last built tone to a channel: a detection gives DE_TONEON and
 * DE_TONEOFF events and, with a digit other than 0, that digit of type
 * digtype in the digit buffer. At most 64 tones per channel
 * (EDX_MAXTMPLT); a tone id already added fails with EDX_TONEID. */
int dx_addtone(int chdev, unsigned char digit, unsigned char digtype);
int dx_deltones(int chdev);
#define DM_TONEON 0x01
#define DM_TONEOFF 0x02
int dx_enbtone(int chdev, unsigned int tid, unsigned int mode);
int dx_distone(int chdev, unsigned int tid, unsigned int mode);
/* Changes a standard call-progress tone (TID_*), process-wide. */
int dx_chgfreq(int tonetype, int freq1, int fq1dev, int freq2, int fq2dev);
int dx_chgdur(int tonetype, int ontime, int ontdev, int offtime, int offtdev);
int dx_chgrepcnt(int tonetype, int repcount);

/* Channel events (dx_getevt). Tone events of added tones always queue;
 * the others as the event mask (dx_setevtmsk) says. At most 64 wait. */
typedef struct DX_EBLK {
  unsigned short ev_event;
  unsigned short ev_data; /* tone id, or the digit */
  unsigned char ev_rfu[12];
} DX_EBLK;
#define DE_RINGS 1
#define DE_SILON 2
#define DE_SILOF 3
#define DE_LCON 4
#define DE_LCOF 5
#define DE_WINK 6
#define DE_RNGOFF 7
#define DE_DIGITS 8
#define DE_DIGOFF 9
#define DE_LCREV 13
#define DE_TONEON 17
#define DE_TONEOFF 18
#define DM_NOEVENTS 0x0000
#define DM_LCOFF 0x0001
#define DM_LCON 0x0002
#define DM_RINGS 0x0004
#define DM_SILOF 0x0008
#define DM_SILON 0x0010
#define DM_WINK 0x0020
#define DM_DIGITS 0x0040
#define DM_DIGOFF 0x0080
#define DM_LCREV 0x0100
int dx_setevtmsk(int chdev, unsigned int mask);
/* Takes the oldest event; timeout in seconds (0 none, -1 for ever); none
 * in time: -1 with EDX_TIMEOUT. */
int dx_getevt(int chdev, DX_EBLK* eblkp, int timeout);

/* ---- qualification templates of a board ------------------------------ */
#define DX_MAXQUALTMPLT 16 /* templates 1 to 16 on every board */
typedef struct DX_QUALTMPLT {
  unsigned char qt_data[32]; /* the kind's fields, packed, little-endian */
} DX_QUALTMPLT;
/* A template number names one buffer of the board; the three kinds lay
 * their fields out in it as below (byte offsets; u16 unless said). */
#define DX_QT_GENTONE_SIZE 24 /* general tone: 12 u16 */
#define DX_QT_NFRM 0
#define DX_QT_SNR0 2
#define DX_QT_SNR1 4
#define DX_QT_B0 6
#define DX_QT_B1 8
#define DX_QT_TRAT 10
#define DX_QT_QMAX 12
#define DX_QT_TNFRM 14
#define DX_QT_TFLG 16
#define DX_QT_MINFRM 18
#define DX_QT_ZIDFLG 20
#define DX_QT_OLDPRM 22
#define DX_QT_PVD_SIZE 24 /* positive voice detection */
#define DX_QT_QMINSNR 0
#define DX_QT_QMAXSNR 2 /* u32 */
#define DX_QT_MAXPK 6
#define DX_QT_MAXRING 8
#define DX_QT_RINGTHRES 10 /* u32 */
#define DX_QT_PVDWIN 14
#define DX_QT_PVDTHRESH 16 /* u32 */
#define DX_QT_PVDRBLOW 20
#define DX_QT_PVDRBHIG 22
#define DX_QT_PAMD_SIZE 32 /* answering-machine detection: 16 u16 */
#define DX_QT_MAXANSIZ 0
#define DX_QT_MAXANS2 2
#define DX_QT_MAXANS3 4
#define DX_QT_LOHISS 6
#define DX_QT_HIHISS 8
#define DX_QT_BHPARM 10
#define DX_QT_CVTHR1 12
#define DX_QT_CVTHR2 14
#define DX_QT_MAXCVTH 16
#define DX_QT_NMAXBROD 18
#define DX_QT_NMAXERG 20
#define DX_QT_MAXSIL 22
#define DX_QT_VOICE_THRES 24
#define DX_QT_SIL_THRES 26
#define DX_QT_BANDF_LOW 28
#define DX_QT_BANDF_HIGH 30
#ifdef __cplusplus
static_assert(DX_QT_OLDPRM + 2 == DX_QT_GENTONE_SIZE && DX_QT_PVDRBHIG + 2 == DX_QT_PVD_SIZE &&
                  DX_QT_PVDTHRESH + 4 == DX_QT_PVDRBLOW && DX_QT_RINGTHRES + 4 == DX_QT_PVDWIN &&
                  DX_QT_QMAXSNR + 4 == DX_QT_MAXPK && DX_QT_BANDF_HIGH + 2 == DX_QT_PAMD_SIZE &&
                  DX_QT_PAMD_SIZE <= sizeof(DX_QUALTMPLT),
              "qualification template layouts");
#endif
int dx_getqualtmplate(int brdhdl, unsigned short tmplt, DX_QUALTMPLT* buf);
int dx_setqualtmplate(int brdhdl, unsigned short tmplt, DX_QUALTMPLT* buf);

/* ---- the SC bus --------------------------------------------------------
 * Channel m of board n transmits on timeslot 2048 + 4 (n - 1) + (m - 1).
 * Timeslots are 0 to 8191. */
typedef struct SC_TSINFO {
  unsigned long sc_numts;
  long* sc_tsarrayp;
} SC_TSINFO;
#define SC_MAXTS 8192
int dx_getxmitslot(int chdev, SC_TSINFO* tsinfo);
/* Listens to one timeslot (sc_numts 1); a listen replaces the last. */
int dx_listen(int chdev, SC_TSINFO* tsinfo);
int dx_unlisten(int chdev);
/* Echo reference: the channel hears its listened timeslot without the echo
 * of the reference timeslot. ecr is a DX_ECRCT whose ct_length is at least
 * 5; with ct_NLPoff the echo is only reduced by 30 dB. */
#pragma pack(push, 1)
typedef struct DX_ECRCT {
  uint32_t ct_length; /* 5 */
  unsigned char ct_NLPoff;
} DX_ECRCT;
#pragma pack(pop)
int dx_listenecrex(int chdev, SC_TSINFO* reftsinfo, void* ecr);
int dx_unlistenecr(int chdev);
/* PEB routing: channel chnum (1 to 4) of the board listens to PEB timeslot
 * ts (0 to 31), bus timeslot SC_PEBBASE + ts, in place of its SC-bus
 * listen; -1 releases it. */
#define SC_PEBBASE 8192
#define SC_PEBSLOTS 32
int dx_route(int brdhdl, int chnum, int ts);

#ifdef __cplusplus
}
#endif

#endif /* VS_VOXLIB_H */
