{ Pascal binding of the halvik library, for Free Pascal (3.0 or later, any
  mode) and Delphi (2009 or later): the C interface of halvik.h and
  halvik_session.h as cdecl externals, helpers that turn the library's byte
  buffers into RawByteString, and THalvikSession, a session as an object
  whose methods return values and raise EHalvik.

  Rules the declarations follow, because the C interface's conventions are
  not Pascal's:
    - every function is cdecl (Delphi's default is register, FPC's on i386
      too), and is imported by name; the ordinal is in a comment;
    - int32_t is Int32 (Delphi's LongInt is 64-bit on 64-bit POSIX), int16_t
      is Int16;
    - texts are bytes: PAnsiChar in, RawByteString out, never converted by a
      code page on the way;
    - a text comes back in a buffer with its copied length, which alone
      tells where it ends: the library may write no NUL after it;
    - intptr_t is PtrInt, and the trace callback a cdecl procedure type. }
unit halvik;

{$IFDEF FPC}
  {$MODE DELPHI}
  {$H+}
{$ENDIF}

interface

uses
  SysUtils;

const
{$IFDEF MSWINDOWS}
  { halvik.dll of the process's kind (x86 or x64), beside the executable. }
  HalvikLibrary = 'halvik.dll';
{$ELSE}
  { Free Pascal links -lhalvik (libhalvik.so at build time); at run time
    the program loads the library's SONAME, libhalvik.so.1. }
  HalvikLibrary = 'halvik';
{$ENDIF}

  { Largest number of bytes one exchange may receive: no text of a reply,
    and no block's sample count, reaches it. }
  HALVIK_RESPONSE_LIMIT = 16384;

  { Result codes. }
  RC_OK = 0;
  RC_TIMEOUT = 1;
  RC_NOT_CONNECTED = 2;
  RC_SOCKET_ERROR = 3;
  RC_BAD_PARAMETER = 4;
  RC_UNKNOWN_FORMAT = 5;
  RC_BAD_OK_RESPONSE = 6;
  RC_NO_COMMAND_NAME = 7;
  RC_SERVER_ERROR = 8;
  RC_SERVER_WARNING = 9;
  RC_COMMAND_MISMATCH = 10;
  RC_INVALID_REQUEST = 11;
  RC_NOT_FOUND = 12;
  RC_SAMPLE_COUNT_MISMATCH = 13;
  RC_BAD_SAMPLE_DATA = 14;
  RC_CHECKSUM_MISMATCH = 15;
  RC_ILLEGAL_CHARACTER = 16;
  RC_OUT_OF_MEMORY = 100;
  RC_UNEXPECTED = 101;
  RC_RESPONSE_TOO_LARGE = 102;
  { Sessions in non-blocking mode only: the call must be made again. }
  HALVIK_RC_IN_PROGRESS = 200;

  { What halvik_Session_Wants asks the host to wait for. }
  HALVIK_WANT_READ = 1;
  HALVIK_WANT_WRITE = 2;

  { The directions of a trace call. }
  HALVIK_TRACE_SENT = 1;        { a whole frame sent: STX ... ETX }
  HALVIK_TRACE_RECEIVED = 2;    { a whole reply frame: STX ... ETX }
  HALVIK_TRACE_CONNECT = 3;     { connected: "connected to H:P" }
  HALVIK_TRACE_DISCONNECT = 4;  { the connection closed, and why }
  HALVIK_TRACE_TIMEOUT = 5;     { a wait ran out: the failure's text }
  HALVIK_TRACE_PARTIAL = 6;     { an exchange failed: the bytes so far }

  { Run states (-1: absent or unknown). }
  RS_STOP = 0;
  RS_RUN = 1;
  RS_PAUSE = 2;
  RS_IDLE = 3;
  RS_ERROR = 4;

  { Script actions. }
  SA_END = 0;
  SA_PAUSE = 1;
  SA_RESUME = 2;
  SA_RUN = 3;

  { Event selectors. }
  ES_FIRST = 0;
  ES_LAST = 1;
  ES_NEXT = 2;
  ES_PREV = 3;
  ES_CURRENT = 4;

type
  PHalvikInt32 = ^Int32;
  PHalvikInt16 = ^Int16;

  { An opaque session (halvik_session*). }
  PHalvikSession = ^THalvikSessionRecord;
  THalvikSessionRecord = record end;

{$IFNDEF FPC}
  { Free Pascal's pointer-sized signed integer (intptr_t). }
  PtrInt = NativeInt;
{$ENDIF}

  { halvik_trace_fn: called on the session's thread from inside the call
    that sent or received. bytes and length are the frame (STX to ETX,
    NULs and all) or the event's text, valid during the call only. It must
    not let an exception out into the library. }
  THalvikTraceProc = procedure(user: Pointer; direction: Int32; timeUs: Int64; bytes: PAnsiChar;
    length: Int32); cdecl;
  { halvik_progress_fn: called after each block a whole-waveform call has
    stored, from inside the call, under the trace hook's rules. }
  THalvikProgressProc = procedure(user: Pointer; blocksDone: Int32; blocks: Int32; samplesStored: Int32); cdecl;

{ ==== The 32 exports of halvik.h ====
  They share one connection per process: one call at a time, from the
  thread that connected. }

{ Connection }
function halvik_Connect(host: PAnsiChar; port: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Connect'; { ordinal 1 }
procedure halvik_Disconnect; cdecl;
  external HalvikLibrary name 'halvik_Disconnect'; { ordinal 2 }
function halvik_Set_Timeout(seconds: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Set_Timeout'; { ordinal 3 }

{ Raw exchange }
function halvik_SendCmd(text: PAnsiChar; length: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_SendCmd'; { ordinal 4 }
function halvik_WaitCmdResp(length: PHalvikInt32): Int32; cdecl;
  external HalvikLibrary name 'halvik_WaitCmdResp'; { ordinal 5 }
function halvik_Get_RespLen: Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_RespLen'; { ordinal 6 }
function halvik_Get_Response(buffer: PAnsiChar; count: Int32; out length: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_Response'; { ordinal 7 }

{ Server error and warning texts }
function halvik_Get_ERROR_Msg(buffer: PAnsiChar; size: Int32; out written: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_ERROR_Msg'; { ordinal 8 }
function halvik_Get_WARNING_Msg(buffer: PAnsiChar; size: Int32; out written: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_WARNING_Msg'; { ordinal 9 }

{ Listings }
function halvik_GET_DEVICES(out count: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_GET_DEVICES'; { ordinal 10 }
function halvik_Get_DeviceInfo(device: Int32; out identifier: Int32; buffer: PAnsiChar; size: Int32;
  out copied: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_DeviceInfo'; { ordinal 11 }
function halvik_GET_LOG(argument: PAnsiChar; out count: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_GET_LOG'; { ordinal 12 }
function halvik_Get_LogInfo(log: Int32; buffer: PAnsiChar; size: Int32; out contentsLength: Int32;
  out copied: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_LogInfo'; { ordinal 13 }
function halvik_Get_LogContents(log: Int32; buffer: PAnsiChar; size: Int32; out copied: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_LogContents'; { ordinal 14 }

{ Control }
function halvik_GET_STATUS(out scriptState: Int32; out doState: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_GET_STATUS'; { ordinal 15 }
function halvik_RESET: Int32; cdecl;
  external HalvikLibrary name 'halvik_RESET'; { ordinal 16 }
function halvik_EXIT: Int32; cdecl;
  external HalvikLibrary name 'halvik_EXIT'; { ordinal 17 }
function halvik_DO(text: PAnsiChar): Int32; cdecl;
  external HalvikLibrary name 'halvik_DO'; { ordinal 18 }
function halvik_FILE_OPEN(text: PAnsiChar): Int32; cdecl;
  external HalvikLibrary name 'halvik_FILE_OPEN'; { ordinal 19 }
function halvik_SCRIPT_Ctrl(action: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_SCRIPT_Ctrl'; { ordinal 20 }
function halvik_SCRIPT_SOURCE(text: PAnsiChar): Int32; cdecl;
  external HalvikLibrary name 'halvik_SCRIPT_SOURCE'; { ordinal 21 }

{ Events }
function halvik_DEV_GET_EVENT(device: Int32; selector: Int32; out eventNumber: Int32; out typeNumber: Int32;
  typeText: PAnsiChar; typeTextCount: Int32; out typeTextLength: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_DEV_GET_EVENT'; { ordinal 22 }
function halvik_Get_EventTime(out t1: Int32; out t2: Int32; out t3: Int32; out t4: Int32; out t5: Int32;
  out t6: Int32; out t7: Double): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_EventTime'; { ordinal 23 }
function halvik_Get_EventWaveInfo(out first: Int32; out second: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_EventWaveInfo'; { ordinal 24 }
function halvik_Get_EventNumFields(out count: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_EventNumFields'; { ordinal 25 }
function halvik_Get_EventFieldName(field: Int32; name: PAnsiChar; maximum: Int32; out copied: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_EventFieldName'; { ordinal 26 }
function halvik_Get_EventFieldValue(name: PAnsiChar; value: PAnsiChar; maximum: Int32;
  out copied: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_EventFieldValue'; { ordinal 27 }

{ Waveforms }
function halvik_DEV_GET_WAVEINFO(device: Int32; waveform: Int32; out info1: Double; out info2: Int32;
  out info3: Double; out info4: Double; out info5: Int32; out info6: Int32; out blockCount: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_DEV_GET_WAVEINFO'; { ordinal 28 }
function halvik_DEV_GET_WAVEBLOCK(device: Int32; waveform: Int32; block: Int32; samples: PHalvikInt16;
  capacity: Int32; out sampleCount: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_DEV_GET_WAVEBLOCK'; { ordinal 29 }
function halvik_Get_WaveformData(device: Int32; waveform: Int32; samples: PHalvikInt16; capacity: Int32;
  out sampleCount: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_WaveformData'; { ordinal 30 }

{ Library }
function halvik_Get_FuncErrorMsg(code: Int32; buffer: PAnsiChar; count: Int32; length: PHalvikInt32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Get_FuncErrorMsg'; { ordinal 31 }
procedure halvik_Get_Version(out major: Int32; out minor: Int32); cdecl;
  external HalvikLibrary name 'halvik_Get_Version'; { ordinal 32 }

{ ==== The session interface of halvik_session.h ====
  Sessions share nothing: different sessions may be used from different
  threads at once, one call at a time each. A new function of the library
  is declared here, in its family's section, and wrapped by a method of
  THalvikSession; a callback type is declared as a cdecl procedure type
  beside it. }

{ Life, time-out and failures }
function halvik_Session_Create(out session: PHalvikSession): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Create'; { ordinal 33 }
procedure halvik_Session_Destroy(session: PHalvikSession); cdecl;
  external HalvikLibrary name 'halvik_Session_Destroy'; { ordinal 34 }
function halvik_Session_SetTimeoutMs(session: PHalvikSession; milliseconds: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_SetTimeoutMs'; { ordinal 35 }
function halvik_Session_LastError(session: PHalvikSession; out osError: Int32; buffer: PAnsiChar; count: Int32;
  out length: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_LastError'; { ordinal 36 }

{ Connection }
function halvik_Session_Connect(session: PHalvikSession; host: PAnsiChar; port: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Connect'; { ordinal 37 }
procedure halvik_Session_Disconnect(session: PHalvikSession); cdecl;
  external HalvikLibrary name 'halvik_Session_Disconnect'; { ordinal 38 }
function halvik_Session_Set_Timeout(session: PHalvikSession; seconds: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Set_Timeout'; { ordinal 39 }

{ Raw exchange }
function halvik_Session_SendCmd(session: PHalvikSession; text: PAnsiChar; length: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_SendCmd'; { ordinal 40 }
function halvik_Session_WaitCmdResp(session: PHalvikSession; length: PHalvikInt32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_WaitCmdResp'; { ordinal 41 }
function halvik_Session_Get_RespLen(session: PHalvikSession): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_RespLen'; { ordinal 42 }
function halvik_Session_Get_Response(session: PHalvikSession; buffer: PAnsiChar; count: Int32;
  out length: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_Response'; { ordinal 43 }

{ Server error and warning texts }
function halvik_Session_Get_ERROR_Msg(session: PHalvikSession; buffer: PAnsiChar; size: Int32;
  out written: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_ERROR_Msg'; { ordinal 44 }
function halvik_Session_Get_WARNING_Msg(session: PHalvikSession; buffer: PAnsiChar; size: Int32;
  out written: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_WARNING_Msg'; { ordinal 45 }

{ Listings }
function halvik_Session_GET_DEVICES(session: PHalvikSession; out count: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_GET_DEVICES'; { ordinal 46 }
function halvik_Session_Get_DeviceInfo(session: PHalvikSession; device: Int32; out identifier: Int32;
  buffer: PAnsiChar; size: Int32; out copied: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_DeviceInfo'; { ordinal 47 }
function halvik_Session_GET_LOG(session: PHalvikSession; argument: PAnsiChar; out count: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_GET_LOG'; { ordinal 48 }
function halvik_Session_Get_LogInfo(session: PHalvikSession; log: Int32; buffer: PAnsiChar; size: Int32;
  out contentsLength: Int32; out copied: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_LogInfo'; { ordinal 49 }
function halvik_Session_Get_LogContents(session: PHalvikSession; log: Int32; buffer: PAnsiChar; size: Int32;
  out copied: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_LogContents'; { ordinal 50 }

{ Control }
function halvik_Session_GET_STATUS(session: PHalvikSession; out scriptState: Int32;
  out doState: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_GET_STATUS'; { ordinal 51 }
function halvik_Session_RESET(session: PHalvikSession): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_RESET'; { ordinal 52 }
function halvik_Session_EXIT(session: PHalvikSession): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_EXIT'; { ordinal 53 }
function halvik_Session_DO(session: PHalvikSession; text: PAnsiChar): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_DO'; { ordinal 54 }
function halvik_Session_FILE_OPEN(session: PHalvikSession; text: PAnsiChar): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_FILE_OPEN'; { ordinal 55 }
function halvik_Session_SCRIPT_Ctrl(session: PHalvikSession; action: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_SCRIPT_Ctrl'; { ordinal 56 }
function halvik_Session_SCRIPT_SOURCE(session: PHalvikSession; text: PAnsiChar): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_SCRIPT_SOURCE'; { ordinal 57 }

{ Events }
function halvik_Session_DEV_GET_EVENT(session: PHalvikSession; device: Int32; selector: Int32;
  out eventNumber: Int32; out typeNumber: Int32; typeText: PAnsiChar; typeTextCount: Int32;
  out typeTextLength: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_DEV_GET_EVENT'; { ordinal 58 }
function halvik_Session_Get_EventTime(session: PHalvikSession; out t1: Int32; out t2: Int32; out t3: Int32;
  out t4: Int32; out t5: Int32; out t6: Int32; out t7: Double): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_EventTime'; { ordinal 59 }
function halvik_Session_Get_EventWaveInfo(session: PHalvikSession; out first: Int32;
  out second: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_EventWaveInfo'; { ordinal 60 }
function halvik_Session_Get_EventNumFields(session: PHalvikSession; out count: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_EventNumFields'; { ordinal 61 }
function halvik_Session_Get_EventFieldName(session: PHalvikSession; field: Int32; name: PAnsiChar;
  maximum: Int32; out copied: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_EventFieldName'; { ordinal 62 }
function halvik_Session_Get_EventFieldValue(session: PHalvikSession; name: PAnsiChar; value: PAnsiChar;
  maximum: Int32; out copied: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_EventFieldValue'; { ordinal 63 }

{ Waveforms }
function halvik_Session_DEV_GET_WAVEINFO(session: PHalvikSession; device: Int32; waveform: Int32;
  out info1: Double; out info2: Int32; out info3: Double; out info4: Double; out info5: Int32;
  out info6: Int32; out blockCount: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_DEV_GET_WAVEINFO'; { ordinal 64 }
function halvik_Session_DEV_GET_WAVEBLOCK(session: PHalvikSession; device: Int32; waveform: Int32;
  block: Int32; samples: PHalvikInt16; capacity: Int32; out sampleCount: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_DEV_GET_WAVEBLOCK'; { ordinal 65 }
function halvik_Session_Get_WaveformData(session: PHalvikSession; device: Int32; waveform: Int32;
  samples: PHalvikInt16; capacity: Int32; out sampleCount: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_WaveformData'; { ordinal 66 }

{ Full-width samples }
function halvik_Session_DEV_GET_WAVEBLOCK32(session: PHalvikSession; device: Int32; waveform: Int32;
  block: Int32; samples: PHalvikInt32; capacity: Int32; out sampleCount: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_DEV_GET_WAVEBLOCK32'; { ordinal 67 }
function halvik_Session_Get_WaveformData32(session: PHalvikSession; device: Int32; waveform: Int32;
  samples: PHalvikInt32; capacity: Int32; out sampleCount: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Get_WaveformData32'; { ordinal 68 }

{ Non-blocking mode }
function halvik_Session_SetNonBlocking(session: PHalvikSession; on: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_SetNonBlocking'; { ordinal 69 }
{ A file descriptor on POSIX, a SOCKET on Windows: pointer-sized. }
function halvik_Session_Socket(session: PHalvikSession): PtrInt; cdecl;
  external HalvikLibrary name 'halvik_Session_Socket'; { ordinal 70 }
function halvik_Session_Wants(session: PHalvikSession; out events: Int32; out timeoutMs: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_Wants'; { ordinal 71 }
function halvik_Session_SetCallLimitMs(session: PHalvikSession; milliseconds: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_SetCallLimitMs'; { ordinal 72 }

{ Tracing }
function halvik_Session_SetTrace(session: PHalvikSession; fn: THalvikTraceProc; user: Pointer): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_SetTrace'; { ordinal 73 }
function halvik_Session_SetProgress(session: PHalvikSession; fn: THalvikProgressProc; user: Pointer): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_SetProgress'; { ordinal 74 }
{ On (not 0): the trace hook is also told where each call is (direction 7). }
function halvik_Session_SetTraceStates(session: PHalvikSession; on: Int32): Int32; cdecl;
  external HalvikLibrary name 'halvik_Session_SetTraceStates'; { ordinal 75 }

{ ==== Helpers ==== }

type
  { A call of the library failed. }
  EHalvik = class(Exception)
  private
    FCode: Int32;
    FOsError: Int32;
    FCause: RawByteString;
    FServerText: RawByteString;
    FCommand: RawByteString;
  public
    constructor CreateFailure(code, osError: Int32; const command, cause, serverText: RawByteString);
    { The result code. }
    property Code: Int32 read FCode;
    { The operating system's error number behind it (errno or
      WSAGetLastError), or 0. }
    property OsError: Int32 read FOsError;
    { The session's LastError text, such as "connection refused by
      127.0.0.1:7000"; empty when it had none. }
    property Cause: RawByteString read FCause;
    { The server's ERROR or WARNING text, or empty. }
    property ServerText: RawByteString read FServerText;
    { What the session was doing, such as "GET DEVICES". }
    property Command: RawByteString read FCommand;
  end;

  THalvikStatus = record
    Script: Int32;  { an RS_* value, or -1 }
    DoState: Int32;
  end;

  THalvikDevice = record
    Number: Int32;
    Id: Byte;              { what the DEV calls take }
    Entry: RawByteString;  { "name:id:description" }
    Name: RawByteString;
    Description: RawByteString;
  end;
  THalvikDevices = array of THalvikDevice;

  THalvikField = record
    Name: RawByteString;
    Value: RawByteString;
  end;

  THalvikEvent = record
    Number: Int32;
    TypeNumber: Int32;        { -1 when the reply had no type line }
    TypeText: RawByteString;
    HasTime: Boolean;
    Time: array[0..5] of Int32;
    Fraction: Double;
    HasWave: Boolean;
    Wave: array[0..1] of Int32;
    Fields: array of THalvikField;
  end;

  THalvikWaveformInfo = record
    SampleInterval: Double;
    SampleCount: Int32;
    Scale: Double;
    Offset: Double;
    Bits: Int32;
    Trigger: Int32;
    Blocks: Int32;
  end;

  THalvikSamples = array of Int32;

  { One connection to one server, with its own time-out and replies. One
    call at a time per object; separate objects may run on separate
    threads. }
  THalvikSession = class
  private
    FHandle: PHalvikSession;
    FScratch: RawByteString;  { a reply-sized buffer for the texts copied out }
    FTraceProc: THalvikTraceProc;
    FTraceUser: Pointer;
    function ScratchBuffer: PAnsiChar;
    procedure Check(code: Int32; const command: RawByteString);
    function Exchange(const command: RawByteString): RawByteString;
  public
    constructor Create;
    destructor Destroy; override;
    procedure Connect(const host: RawByteString; port: Int32);
    procedure Disconnect;
    procedure SetTimeoutMs(milliseconds: Int32);
    function Status: THalvikStatus;
    procedure Reset;
    procedure DoCommand(const text: RawByteString);
    procedure FileOpen(const name: RawByteString);
    procedure Script(action: Int32);
    function Devices: THalvikDevices;
    function Event(device: Byte; selector: Int32): THalvikEvent;
    function WaveformInfo(device: Byte; waveform: Int32): THalvikWaveformInfo;
    { A whole waveform, every sample at full width (up to 32 bits). }
    function Waveform(device: Byte; waveform: Int32): THalvikSamples;
    { Sends a command text as it is; returns the reply's payload. }
    function Raw(const command: RawByteString): RawByteString;
    { The payload of the last reply received, by Raw or any command. }
    function LastReply: RawByteString;
    { Calls proc(user, ...) for every frame and event of the session from
      now on; nil turns tracing off. The object keeps both, and turns
      tracing off before it frees the session, so that proc sees nothing
      of its destruction. }
    procedure SetTrace(proc: THalvikTraceProc; user: Pointer);
    property OnTrace: THalvikTraceProc read FTraceProc;
    property TraceUser: Pointer read FTraceUser;
    property Handle: PHalvikSession read FHandle;
  end;

{ The text a bounded copy left in buffer: its first length bytes, whether
  or not a NUL follows them. Raises EHalvik when the copy was cut (-1). }
function HalvikBoundedText(buffer: PAnsiChar; length: Int32): RawByteString;
{ The text a terminated copy left: the first copied bytes. }
function HalvikTerminatedText(buffer: PAnsiChar; copied: Int32): RawByteString;
{ The library's English message for any result code. }
function HalvikErrorMessage(code: Int32): RawByteString;
{ The last failure of a session: its result code, osError and text. }
function HalvikLastError(session: PHalvikSession; out osError: Int32; out text: RawByteString): Int32;
{ The payload of a session's last reply (halvik_Session_Get_Response). }
function HalvikResponse(session: PHalvikSession): RawByteString;
{ A device's identifier as the library returns it (a char widened as
  signed: bytes from 0x80 on come back negative) as its byte. }
function HalvikIdentifierByte(identifier: Int32): Byte;

implementation

function Bytes(buffer: PAnsiChar; count: Int32): RawByteString;
begin
  Result := '';
  if count > 0 then
  begin
    SetLength(Result, count);
    Move(buffer^, Result[1], count);
  end;
end;

function HalvikBoundedText(buffer: PAnsiChar; length: Int32): RawByteString;
begin
  if length < 0 then
    raise EHalvik.CreateFailure(RC_UNEXPECTED, 0, '', 'a text did not fit its buffer', '');
  Result := Bytes(buffer, length);
end;

function HalvikTerminatedText(buffer: PAnsiChar; copied: Int32): RawByteString;
begin
  Result := Bytes(buffer, copied);
end;

function HalvikErrorMessage(code: Int32): RawByteString;
var
  buffer: array[0..127] of AnsiChar;  { the longest message fits in 96 bytes }
  length: Int32;
begin
  length := halvik_Get_FuncErrorMsg(code, @buffer[0], SizeOf(buffer), nil);
  Result := HalvikBoundedText(@buffer[0], length);
end;

function HalvikLastError(session: PHalvikSession; out osError: Int32; out text: RawByteString): Int32;
var
  buffer: array[0..511] of AnsiChar;  { 256 characters always suffice }
  length: Int32;
begin
  Result := halvik_Session_LastError(session, osError, @buffer[0], SizeOf(buffer), length);
  text := Bytes(@buffer[0], length);
end;

function HalvikResponse(session: PHalvikSession): RawByteString;
var
  length: Int32;
  code: Int32;
begin
  { The copy is capped at the payload's length and writes no NUL after it:
    a buffer of that length holds it whole. One byte more gives a place to
    point at for an empty payload. }
  SetLength(Result, halvik_Session_Get_RespLen(session) + 1);
  code := halvik_Session_Get_Response(session, PAnsiChar(Result), System.Length(Result) - 1, length);
  if code <> RC_OK then
    raise EHalvik.CreateFailure(code, 0, 'last reply', '', '');
  { A NUL inside the payload ends the copy there. }
  SetLength(Result, length);
end;

function HalvikIdentifierByte(identifier: Int32): Byte;
begin
  Result := Byte(identifier and $FF);
end;

{ EHalvik }

constructor EHalvik.CreateFailure(code, osError: Int32; const command, cause, serverText: RawByteString);
var
  text: RawByteString;
begin
  text := HalvikErrorMessage(code) + ', code ' + RawByteString(IntToStr(code));
  if cause <> '' then
    text := cause + ' (' + text + ')';
  if command <> '' then
    text := command + ': ' + text;
  if (serverText <> '') and (Pos(serverText, cause) = 0) then
    text := text + ': ' + serverText;
  inherited Create(string(text));
  FCode := code;
  FOsError := osError;
  FCommand := command;
  FCause := cause;
  FServerText := serverText;
end;

{ THalvikSession }

constructor THalvikSession.Create;
var
  code: Int32;
begin
  inherited Create;
  code := halvik_Session_Create(FHandle);
  if code <> RC_OK then
    raise EHalvik.CreateFailure(code, 0, 'create a session', '', '');
  SetLength(FScratch, HALVIK_RESPONSE_LIMIT);
end;

destructor THalvikSession.Destroy;
begin
  if Assigned(FTraceProc) then
    SetTrace(nil, nil);
  halvik_Session_Destroy(FHandle);  { NULL does nothing }
  inherited Destroy;
end;

function THalvikSession.ScratchBuffer: PAnsiChar;
begin
  Result := PAnsiChar(FScratch);
end;

procedure THalvikSession.Check(code: Int32; const command: RawByteString);
var
  osError, written: Int32;
  cause, serverText: RawByteString;
begin
  if code = RC_OK then
    Exit;
  HalvikLastError(FHandle, osError, cause);
  serverText := '';
  written := 0;
  if code = RC_SERVER_ERROR then
    halvik_Session_Get_ERROR_Msg(FHandle, ScratchBuffer, Length(FScratch), written)
  else if code = RC_SERVER_WARNING then
    halvik_Session_Get_WARNING_Msg(FHandle, ScratchBuffer, Length(FScratch), written);
  if written > 0 then
    serverText := Bytes(ScratchBuffer, written);
  raise EHalvik.CreateFailure(code, osError, command, cause, serverText);
end;

procedure THalvikSession.Connect(const host: RawByteString; port: Int32);
begin
  Check(halvik_Session_Connect(FHandle, PAnsiChar(host), port),
        'connect to ' + host + ':' + RawByteString(IntToStr(port)));
end;

procedure THalvikSession.Disconnect;
begin
  halvik_Session_Disconnect(FHandle);
end;

procedure THalvikSession.SetTrace(proc: THalvikTraceProc; user: Pointer);
begin
  Check(halvik_Session_SetTrace(FHandle, proc, user), 'set the trace hook');
  FTraceProc := proc;
  FTraceUser := user;
end;

procedure THalvikSession.SetTimeoutMs(milliseconds: Int32);
begin
  Check(halvik_Session_SetTimeoutMs(FHandle, milliseconds), 'set the time-out');
end;

function THalvikSession.Status: THalvikStatus;
begin
  Check(halvik_Session_GET_STATUS(FHandle, Result.Script, Result.DoState), 'GET STATUS');
end;

procedure THalvikSession.Reset;
begin
  Check(halvik_Session_RESET(FHandle), 'RESET');
end;

procedure THalvikSession.DoCommand(const text: RawByteString);
begin
  Check(halvik_Session_DO(FHandle, PAnsiChar(text)), 'DO');
end;

procedure THalvikSession.FileOpen(const name: RawByteString);
begin
  Check(halvik_Session_FILE_OPEN(FHandle, PAnsiChar(name)), 'FILE OPEN');
end;

procedure THalvikSession.Script(action: Int32);
begin
  Check(halvik_Session_SCRIPT_Ctrl(FHandle, action), 'SCRIPT');
end;

function THalvikSession.Devices: THalvikDevices;
var
  count, number, identifier, copied, code, found, colon: Int32;
  rest: RawByteString;
begin
  Check(halvik_Session_GET_DEVICES(FHandle, count), 'GET DEVICES');
  Result := nil;
  SetLength(Result, count + 1);
  found := 0;
  { The server numbers its entries from 0 or from 1. }
  for number := 0 to count do
  begin
    code := halvik_Session_Get_DeviceInfo(FHandle, number, identifier, ScratchBuffer, Length(FScratch), copied);
    if code = RC_NOT_FOUND then
      Continue;
    Check(code, 'GET DEVICES');
    Result[found].Number := number;
    Result[found].Id := HalvikIdentifierByte(identifier);
    Result[found].Entry := HalvikBoundedText(ScratchBuffer, copied);
    rest := Result[found].Entry;
    colon := Pos(':', rest);
    if colon = 0 then
      colon := Length(rest) + 1;
    Result[found].Name := Copy(rest, 1, colon - 1);
    Delete(rest, 1, colon);
    colon := Pos(':', rest);
    if colon > 0 then
      Result[found].Description := Copy(rest, colon + 1, MaxInt)
    else
      Result[found].Description := '';
    Inc(found);
  end;
  SetLength(Result, found);
end;

function THalvikSession.Event(device: Byte; selector: Int32): THalvikEvent;
var
  command, name: RawByteString;
  typeLength, code, count, field, copied: Int32;
begin
  command := 'DEV ' + AnsiChar(device) + ' GET EVENT';
  Check(halvik_Session_DEV_GET_EVENT(FHandle, device, selector, Result.Number, Result.TypeNumber, ScratchBuffer,
                                     Length(FScratch), typeLength), command);
  { Without a type line the buffer is untouched: its bytes are an earlier
    text. }
  if Result.TypeNumber = -1 then
    Result.TypeText := ''
  else
    Result.TypeText := HalvikBoundedText(ScratchBuffer, typeLength);
  code := halvik_Session_Get_EventTime(FHandle, Result.Time[0], Result.Time[1], Result.Time[2], Result.Time[3],
                                       Result.Time[4], Result.Time[5], Result.Fraction);
  Result.HasTime := code <> RC_NOT_FOUND;
  if Result.HasTime then
    Check(code, command);
  code := halvik_Session_Get_EventWaveInfo(FHandle, Result.Wave[0], Result.Wave[1]);
  Result.HasWave := code <> RC_NOT_FOUND;
  if Result.HasWave then
    Check(code, command);
  Check(halvik_Session_Get_EventNumFields(FHandle, count), command);
  SetLength(Result.Fields, count);
  for field := 1 to count do
  begin
    { The terminated copy writes maximum characters and a NUL: the buffer
      holds maximum + 1 bytes. }
    Check(halvik_Session_Get_EventFieldName(FHandle, field, ScratchBuffer, Length(FScratch) - 1, copied), command);
    name := HalvikTerminatedText(ScratchBuffer, copied);
    Result.Fields[field - 1].Name := name;
    { "name=" matches this field, not every field whose name begins so. }
    code := halvik_Session_Get_EventFieldValue(FHandle, PAnsiChar(name + '='), ScratchBuffer, Length(FScratch) - 1,
                                               copied);
    if code = RC_NOT_FOUND then
      Result.Fields[field - 1].Value := ''
    else
    begin
      Check(code, command);
      Result.Fields[field - 1].Value := HalvikTerminatedText(ScratchBuffer, copied);
    end;
  end;
end;

function THalvikSession.WaveformInfo(device: Byte; waveform: Int32): THalvikWaveformInfo;
begin
  Check(halvik_Session_DEV_GET_WAVEINFO(FHandle, device, waveform, Result.SampleInterval, Result.SampleCount,
                                        Result.Scale, Result.Offset, Result.Bits, Result.Trigger, Result.Blocks),
        'DEV ' + AnsiChar(device) + ' GET WAVEINFO ' + RawByteString(IntToStr(waveform)));
end;

function THalvikSession.Waveform(device: Byte; waveform: Int32): THalvikSamples;
var
  info: THalvikWaveformInfo;
  block, count, stored: Int32;
  samples: THalvikSamples;
begin
  info := WaveformInfo(device, waveform);
  { Capacity counts elements; a block's samples are fewer than its reply's
    bytes. }
  SetLength(samples, HALVIK_RESPONSE_LIMIT);
  Result := nil;
  stored := 0;
  for block := 1 to info.Blocks do
  begin
    Check(halvik_Session_DEV_GET_WAVEBLOCK32(FHandle, device, waveform, block, @samples[0], Length(samples), count),
          'DEV ' + AnsiChar(device) + ' GET WAVEBLOCK ' + RawByteString(IntToStr(waveform)) + ' ' +
          RawByteString(IntToStr(block)));
    SetLength(Result, stored + count);
    if count > 0 then
      Move(samples[0], Result[stored], count * SizeOf(Int32));
    Inc(stored, count);
  end;
end;

function THalvikSession.Exchange(const command: RawByteString): RawByteString;
begin
  { The length counts bytes. }
  Check(halvik_Session_SendCmd(FHandle, PAnsiChar(command), Length(command)), 'raw command');
  Check(halvik_Session_WaitCmdResp(FHandle, nil), 'raw command');
  Result := HalvikResponse(FHandle);
end;

function THalvikSession.Raw(const command: RawByteString): RawByteString;
begin
  Result := Exchange(command);
end;

function THalvikSession.LastReply: RawByteString;
begin
  Result := HalvikResponse(FHandle);
end;

end.
