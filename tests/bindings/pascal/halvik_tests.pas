{ The Pascal binding against durvex-sim, under fpcunit: natively, and
  cross-compiled for 32- and 64-bit Windows under wine. with_servers.py
  starts the servers and passes their ports in HALVIK_TEST_* variables. }
program halvik_tests;

{$MODE DELPHI}
{$H+}

uses
  SysUtils, Classes, fpcunit, testregistry, consoletestrunner, halvik;

type
  TSimCase = class(TTestCase)
  protected
    FSession: THalvikSession;
    procedure SetUp; override;
    procedure TearDown; override;
  end;

  TDeclarations = class(TTestCase)
  published
    procedure VersionAndMessagesNeedNoConnection;
    procedure TheThirtyTwoExportsWorkTheirOwnConnection;
  end;

  TControl = class(TSimCase)
  published
    procedure StatusFollowsTheServersRunState;
    procedure TextsGoOutAsBytesAndComeBackUnchanged;
    procedure RawRepliesCarryNothingOfEarlierLongerOnes;
  end;

  TListings = class(TSimCase)
  published
    procedure DevicesComeWithTheirIdentifiers;
  end;

  TEvents = class(TSimCase)
  published
    procedure AnEventIsReadWhole;
    procedure TheWalkEndsWithTheServersWarning;
    procedure FieldsAreFoundByTheirWholeName;
  end;

  TWaveforms = class(TSimCase)
  published
    procedure AWhole24BitWaveformOverThreeBlocks;
  end;

  TFailures = class(TTestCase)
  published
    procedure ARefusedConnectNamesThePeerAndTheSystemsError;
    procedure AnUnansweredCommandTimesOutAndClosesTheConnection;
    procedure TheServersErrorTextComesWithTheException;
  end;

  TTrace = class(TTestCase)
  published
    procedure FramesEachWayWithTheirExactBytesAndTheConnectUntilTurnedOff;
  end;

function Variable(const name: string): string;
begin
  Result := GetEnvironmentVariable(name);
  if Result = '' then
    raise Exception.Create(name + ' is not set: run under with_servers.py');
end;

function Host: RawByteString;
begin
  Result := RawByteString(Variable('HALVIK_TEST_HOST'));
end;

function Port(const name: string): Int32;
begin
  Result := StrToInt(Variable('HALVIK_TEST_' + name));
end;

function Connected(const portName: string): THalvikSession;
begin
  Result := THalvikSession.Create;
  try
    Result.Connect(Host, Port(portName));
  except
    Result.Free;
    raise;
  end;
end;

function EndsWith(const text, tail: RawByteString): Boolean;
begin
  Result := (Length(text) >= Length(tail)) and (Copy(text, Length(text) - Length(tail) + 1, MaxInt) = tail);
end;

{ TSimCase }

procedure TSimCase.SetUp;
begin
  FSession := Connected('PORT');
  FSession.Reset;
end;

procedure TSimCase.TearDown;
begin
  FreeAndNil(FSession);
end;

{ TDeclarations }

procedure TDeclarations.VersionAndMessagesNeedNoConnection;
var
  major, minor: Int32;
begin
  halvik_Get_Version(major, minor);
  AssertEquals(1, major);
  AssertEquals(3, minor);
  AssertEquals('Communications Timed Out', string(HalvikErrorMessage(RC_TIMEOUT)));
  AssertEquals('Unknown Error Code', string(HalvikErrorMessage(4711)));
end;

procedure TDeclarations.TheThirtyTwoExportsWorkTheirOwnConnection;
var
  script, doing, size, length, count, identifier, copied, stored: Int32;
  buffer: RawByteString;
  samples: array of Int16;
begin
  AssertEquals(RC_OK, halvik_Connect(PAnsiChar(Host), Port('PORT')));
  try
    AssertEquals(RC_OK, halvik_GET_STATUS(script, doing));
    AssertEquals(RS_STOP, script);
    AssertEquals(RS_IDLE, doing);

    { The raw reply in a buffer of exactly its size: no NUL follows. }
    size := halvik_Get_RespLen;
    buffer := StringOfChar('#', size + 8);
    AssertEquals(RC_OK, halvik_Get_Response(PAnsiChar(buffer), size, length));
    AssertEquals(size, length);
    AssertEquals('OK GET STATUS SCRIPT=STOP', Copy(buffer, 1, 25));
    AssertEquals('#', buffer[size + 1]);

    { The bounded copy into too small a buffer: cut, no NUL, -1. }
    AssertEquals(RC_OK, halvik_GET_DEVICES(count));
    buffer := StringOfChar('#', 8);
    AssertEquals(RC_OK, halvik_Get_DeviceInfo(1, identifier, PAnsiChar(buffer), 4, copied));
    AssertEquals(-1, copied);
    AssertEquals('digi####', buffer);
    AssertEquals(Ord('A'), identifier);

    { A 16-bit block into Int16 elements, the capacity counted in elements. }
    SetLength(samples, 2000);
    AssertEquals(RC_OK, halvik_DEV_GET_WAVEBLOCK(Ord('A'), 2, 1, @samples[0], System.Length(samples), stored));
    AssertEquals(2000, stored);
  finally
    halvik_Disconnect;
  end;
end;

{ TControl }

procedure TControl.StatusFollowsTheServersRunState;
begin
  AssertEquals(RS_STOP, FSession.Status.Script);
  AssertEquals(RS_IDLE, FSession.Status.DoState);
  FSession.DoCommand('MEASURE 1');
  AssertEquals(RS_RUN, FSession.Status.DoState);
  AssertEquals(RS_IDLE, FSession.Status.DoState);
  FSession.Script(SA_RUN);
  AssertEquals(RS_RUN, FSession.Status.Script);
end;

procedure TControl.TextsGoOutAsBytesAndComeBackUnchanged;
begin
  { "25" DEGREE SIGN "C" in Latin-1: one byte, $B0. }
  FSession.FileOpen('25'#$B0'C.dat');
  FSession.Status;
  AssertTrue(EndsWith(FSession.LastReply, #13#10'FILE=25'#$B0'C.dat'));
  { Two bytes in UTF-8: the length SendCmd takes counts both. }
  FSession.Raw('FILE OPEN 25'#$C2#$B0'C');
  AssertTrue(EndsWith(FSession.Raw('GET STATUS'), #13#10'FILE=25'#$C2#$B0'C'));
end;

procedure TControl.RawRepliesCarryNothingOfEarlierLongerOnes;
var
  log, status: RawByteString;
begin
  log := FSession.Raw('GET LOG');
  status := FSession.Raw('GET STATUS');
  AssertTrue(Length(log) > Length(status));
  AssertEquals('OK GET STATUS SCRIPT=STOP DO=IDLE'#13#10'SOURCE=startup.dsc'#13#10'FILE=', status);
end;

{ TListings }

procedure TListings.DevicesComeWithTheirIdentifiers;
var
  devices: THalvikDevices;
  ids: RawByteString;
  i: Integer;
begin
  devices := FSession.Devices;
  ids := '';
  for i := 0 to High(devices) do
    ids := ids + AnsiChar(devices[i].Id);
  AssertEquals('ABT7', ids);
  AssertEquals(3, devices[2].Number);
  AssertEquals('thermal-monitor', devices[2].Name);
  AssertEquals('8-point temperature scanner', devices[2].Description);
  AssertEquals('thermal-monitor:T:8-point temperature scanner', devices[2].Entry);
end;

{ TEvents }

function FieldsText(const event: THalvikEvent): RawByteString;
var
  i: Integer;
begin
  Result := '';
  for i := 0 to High(event.Fields) do
    Result := Result + event.Fields[i].Name + '=' + event.Fields[i].Value + ';';
end;

procedure TEvents.AnEventIsReadWhole;
var
  event: THalvikEvent;
begin
  event := FSession.Event(Ord('A'), ES_FIRST);
  AssertEquals(1001, event.Number);
  AssertEquals(1, event.TypeNumber);
  AssertEquals('TRIGGER', event.TypeText);
  AssertTrue(event.HasTime);
  AssertEquals(2024, event.Time[0]);
  AssertEquals(12, event.Time[5]);
  AssertEquals(0.000125, event.Fraction, 0);
  AssertTrue(event.HasWave);
  AssertEquals(512, event.Wave[1]);
  AssertEquals('CHANNEL=1;LEVEL=0.250 V;SLOPE=RISING;SOURCE=EXTERNAL;', FieldsText(event));
end;

procedure TEvents.TheWalkEndsWithTheServersWarning;
var
  numbers: RawByteString;
begin
  numbers := RawByteString(IntToStr(FSession.Event(Ord('A'), ES_FIRST).Number));
  try
    while True do
      numbers := numbers + ' ' + RawByteString(IntToStr(FSession.Event(Ord('A'), ES_NEXT).Number));
  except
    on error: EHalvik do
    begin
      AssertEquals(RC_SERVER_WARNING, error.Code);
      AssertTrue(error.ServerText <> '');
      AssertTrue(Pos(string(error.ServerText), error.Message) > 0);
    end;
  end;
  AssertEquals('1001 1002 1003 1004 1005', numbers);
end;

procedure TEvents.FieldsAreFoundByTheirWholeName;
var
  other: THalvikSession;
  event: THalvikEvent;
begin
  other := Connected('DATA_PORT');
  try
    event := other.Event(Ord('W'), ES_FIRST);
    AssertEquals('LIMIT:HIGH', event.TypeText);
    { LEVEL2 comes first: a prefix match would give its value for LEVEL.
      The data file's degree sign is UTF-8, and comes as its two bytes. }
    AssertEquals('LEVEL2=26;LEVEL=25;UNIT='#$C2#$B0'C;', FieldsText(event));
  finally
    other.Free;
  end;
end;

{ TWaveforms }

procedure TWaveforms.AWhole24BitWaveformOverThreeBlocks;
const
  Expected: array[0..9] of Int32 = (-8388608, 8388607, 0, -1, 1, 65536, -65537, 123456, -7654321, 32768);
var
  other: THalvikSession;
  info: THalvikWaveformInfo;
  samples: THalvikSamples;
  i: Integer;
begin
  other := Connected('DATA_PORT');
  try
    info := other.WaveformInfo(Ord('W'), 1);
    AssertEquals(24, info.Bits);
    AssertEquals(10, info.SampleCount);
    AssertEquals(3, info.Blocks);
    AssertEquals(0.5, info.Scale, 0);
    samples := other.Waveform(Ord('W'), 1);
    AssertEquals(Length(Expected), Length(samples));
    for i := 0 to High(Expected) do
      AssertEquals('sample ' + IntToStr(i), Expected[i], samples[i]);
  finally
    other.Free;
  end;
end;

{ TFailures }

procedure TFailures.ARefusedConnectNamesThePeerAndTheSystemsError;
var
  session: THalvikSession;
begin
  session := THalvikSession.Create;
  try
    try
      session.Connect(Host, Port('CLOSED_PORT'));
      Fail('connected to a closed port');
    except
      on error: EHalvik do
      begin
        AssertEquals(RC_SOCKET_ERROR, error.Code);
        AssertEquals('connection refused by ' + string(Host) + ':' + IntToStr(Port('CLOSED_PORT')),
                     string(error.Cause));
        AssertTrue(error.OsError <> 0);
      end;
    end;
  finally
    session.Free;
  end;
end;

procedure TFailures.AnUnansweredCommandTimesOutAndClosesTheConnection;
var
  session: THalvikSession;
begin
  session := Connected('SILENT_PORT');
  try
    session.Status;
    { Short only for the command that gets no answer, so that a slow
      machine still answers the first one in time. }
    session.SetTimeoutMs(300);
    try
      session.Status;
      Fail('the unanswered command returned');
    except
      on error: EHalvik do
      begin
        AssertEquals(RC_TIMEOUT, error.Code);
        AssertEquals('no reply byte within 300 ms; connection closed', string(error.Cause));
      end;
    end;
    { A late reply must not answer the next command: there is none. }
    try
      session.Status;
      Fail('a command went out on the closed connection');
    except
      on error: EHalvik do
        AssertEquals(RC_NOT_CONNECTED, error.Code);
    end;
  finally
    session.Free;
  end;
end;

procedure TFailures.TheServersErrorTextComesWithTheException;
var
  session: THalvikSession;
begin
  session := Connected('PORT');
  try
    try
      session.WaveformInfo(Ord('A'), 99);
      Fail('no error for a missing waveform');
    except
      on error: EHalvik do
      begin
        AssertEquals(RC_SERVER_ERROR, error.Code);
        AssertTrue(error.ServerText <> '');
        AssertEquals('DEV A GET WAVEINFO 99', string(error.Command));
      end;
    end;
  finally
    session.Free;
  end;
end;

{ TTrace }

type
  TTraced = record
    Direction: Int32;
    TimeUs: Int64;
    Bytes: RawByteString;
  end;
  PTraceLog = ^TTraceLog;
  TTraceLog = record
    Seen: array of TTraced;
  end;

procedure Remember(user: Pointer; direction: Int32; timeUs: Int64; bytes: PAnsiChar; length: Int32); cdecl;
var
  log: PTraceLog;
  n: Integer;
begin
  log := PTraceLog(user);
  n := System.Length(log^.Seen);
  SetLength(log^.Seen, n + 1);
  log^.Seen[n].Direction := direction;
  log^.Seen[n].TimeUs := timeUs;
  log^.Seen[n].Bytes := HalvikTerminatedText(bytes, length);
end;

procedure TTrace.FramesEachWayWithTheirExactBytesAndTheConnectUntilTurnedOff;
const
  Directions: array[0..5] of Int32 = (HALVIK_TRACE_CONNECT, HALVIK_TRACE_SENT, HALVIK_TRACE_RECEIVED,
                                      HALVIK_TRACE_SENT, HALVIK_TRACE_RECEIVED, HALVIK_TRACE_DISCONNECT);
var
  session: THalvikSession;
  log: TTraceLog;
  texts: array[0..5] of RawByteString;
  i: Integer;
begin
  texts[0] := 'connected to ' + Host + ':' + RawByteString(IntToStr(Port('PORT')));
  texts[1] := #2'RESET'#3;
  texts[2] := #2'OK RESET'#3;
  texts[3] := #2'GET STATUS'#3;
  texts[4] := #2'OK GET STATUS SCRIPT=STOP DO=IDLE'#13#10'SOURCE=startup.dsc'#13#10'FILE='#3;
  texts[5] := 'disconnected';
  log.Seen := nil;
  session := THalvikSession.Create;
  try
    session.SetTrace(Remember, @log);
    AssertTrue(session.TraceUser = @log);
    session.Connect(Host, Port('PORT'));
    session.Reset;
    session.Status;
    session.Disconnect;
    AssertEquals(Length(Directions), Length(log.Seen));
    for i := 0 to High(Directions) do
    begin
      AssertEquals('direction ' + IntToStr(i), Directions[i], log.Seen[i].Direction);
      AssertEquals('bytes ' + IntToStr(i), string(texts[i]), string(log.Seen[i].Bytes));
      if i > 0 then
        AssertTrue('time ' + IntToStr(i), log.Seen[i].TimeUs >= log.Seen[i - 1].TimeUs);
    end;

    session.SetTrace(nil, nil);
    session.Connect(Host, Port('PORT'));
    session.Status;
    session.Disconnect;
    AssertEquals(Length(Directions), Length(log.Seen));

    { Freed with the hook set: it hears nothing of the session's end. }
    session.Connect(Host, Port('PORT'));
    session.SetTrace(Remember, @log);
  finally
    session.Free;
  end;
  AssertEquals(Length(Directions), Length(log.Seen));
end;

var
  runner: TTestRunner;
begin
  RegisterTests([TDeclarations, TControl, TListings, TEvents, TWaveforms, TFailures, TTrace]);
  DefaultFormat := fPlain;
  DefaultRunAllTests := True;
  runner := TTestRunner.Create(nil);
  try
    runner.Initialize;
    runner.Run;
  finally
    runner.Free;
  end;
end.
