-- Wireshark dissector for DURVEX: text commands and replies framed by STX
-- (0x02) and ETX (0x03) over TCP, port 6340 by default.
--
--   tshark -X lua_script:durvex.lua -r FILE.pcap [-d tcp.port==7000,durvex]
--
-- Frames are reassembled across TCP segments, and a segment may hold several
-- frames. On other ports a heuristic takes a connection whose first frame
-- begins with a command word or a reply's status. Frames the client sends are commands, frames the server sends are
-- replies; each reply is matched to the oldest command of its connection that
-- has no reply yet, because the client sends one command at a time.
-- README.md beside this file tells how to install it.

local DEFAULT_PORT = 6340

local durvex = Proto("durvex", "DURVEX Protocol")

local TYPE_COMMAND, TYPE_REPLY = 1, 2

local hf = {
  type = ProtoField.uint8("durvex.type", "Type", base.DEC, { [TYPE_COMMAND] = "Command", [TYPE_REPLY] = "Reply" }),
  command = ProtoField.string("durvex.command", "Command"),
  status = ProtoField.string("durvex.status", "Status"),
  keyword = ProtoField.string("durvex.keyword", "Keyword"),
  line = ProtoField.string("durvex.line", "Line"),
  block_count = ProtoField.int32("durvex.block.count", "Samples"),
  block_bits = ProtoField.int32("durvex.block.bits", "Bits per sample"),
  block_checksum = ProtoField.uint32("durvex.block.checksum", "Checksum", base.HEX),
  block_computed = ProtoField.uint16("durvex.block.checksum_computed", "Checksum of the samples", base.HEX),
  block_ok = ProtoField.bool("durvex.block.checksum_ok", "Checksum correct"),
  response_to = ProtoField.framenum("durvex.response_to", "Response to", base.NONE, frametype.REQUEST),
  response_in = ProtoField.framenum("durvex.response_in", "Response in", base.NONE, frametype.RESPONSE),
  time = ProtoField.relative_time("durvex.time", "Time since command"),
  block_lines = ProtoField.uint32("durvex.block.lines", "Sample lines"),
  info_interval = ProtoField.double("durvex.info.sample_interval", "Sample interval (s)"),
  info_count = ProtoField.int32("durvex.info.sample_count", "Samples"),
  info_scale = ProtoField.double("durvex.info.scale", "Units per count"),
  info_offset = ProtoField.double("durvex.info.offset", "Value of count 0"),
  info_bits = ProtoField.int32("durvex.info.bits", "Bits per sample"),
  info_trigger = ProtoField.int32("durvex.info.trigger", "Trigger sample"),
  info_blocks = ProtoField.int32("durvex.info.blocks", "Blocks"),
  event_year = ProtoField.int32("durvex.event.year", "Year"),
  event_month = ProtoField.int32("durvex.event.month", "Month"),
  event_day = ProtoField.int32("durvex.event.day", "Day"),
  event_hour = ProtoField.int32("durvex.event.hour", "Hour"),
  event_minute = ProtoField.int32("durvex.event.minute", "Minute"),
  event_second = ProtoField.int32("durvex.event.second", "Second"),
  event_fraction = ProtoField.double("durvex.event.fraction", "Fraction of a second"),
  event_waveform = ProtoField.int32("durvex.event.waveform", "Waveform"),
  event_sample = ProtoField.int32("durvex.event.sample", "Sample"),
}
durvex.fields = {
  hf.type, hf.command, hf.status, hf.keyword, hf.line, hf.block_count, hf.block_bits, hf.block_checksum,
  hf.block_computed, hf.block_ok, hf.response_to, hf.response_in, hf.time, hf.block_lines,
  hf.info_interval, hf.info_count, hf.info_scale, hf.info_offset, hf.info_bits, hf.info_trigger, hf.info_blocks,
  hf.event_year, hf.event_month, hf.event_day, hf.event_hour, hf.event_minute, hf.event_second, hf.event_fraction,
  hf.event_waveform, hf.event_sample,
}

local ei = {
  checksum = ProtoExpert.new("durvex.block.checksum_bad", "Block checksum does not match the samples",
    expert.group.CHECKSUM, expert.severity.ERROR),
  samples = ProtoExpert.new("durvex.block.samples_bad", "Sample data does not fit the block header",
    expert.group.MALFORMED, expert.severity.ERROR),
  header = ProtoExpert.new("durvex.block.header_bad", "Malformed BLOCK= header",
    expert.group.MALFORMED, expert.severity.ERROR),
  no_command = ProtoExpert.new("durvex.no_command", "Reply with no command",
    expert.group.SEQUENCE, expert.severity.WARN),
  other_keyword = ProtoExpert.new("durvex.keyword_mismatch", "Reply keyword does not match the command",
    expert.group.SEQUENCE, expert.severity.WARN),
  outside = ProtoExpert.new("durvex.outside_frame", "Bytes outside a frame",
    expert.group.PROTOCOL, expert.severity.WARN),
  stx_inside = ProtoExpert.new("durvex.stx_inside", "STX inside a frame",
    expert.group.MALFORMED, expert.severity.WARN),
  no_status = ProtoExpert.new("durvex.no_status", "Reply begins with neither OK, ERROR nor WARNING",
    expert.group.MALFORMED, expert.severity.WARN),
  refused = ProtoExpert.new("durvex.refused", "Server answered ERROR or WARNING",
    expert.group.RESPONSE_CODE, expert.severity.NOTE),
  tags_missing = ProtoExpert.new("durvex.tags_missing", "Reply lacks the tags its command expects",
    expert.group.SEQUENCE, expert.severity.WARN),
}
durvex.experts = {
  ei.checksum, ei.samples, ei.header, ei.no_command, ei.other_keyword, ei.outside, ei.stx_inside, ei.no_status, ei.refused,
  ei.tags_missing,
}

local f_tcp_stream = Field.new("tcp.stream")
local f_frame_time = Field.new("frame.time")

-- Commands without a reply yet, per connection, and what the first pass
-- found for each frame (keyed by packet number and offset), so that later
-- passes show the same links; the server's port of each connection that
-- the heuristic took.
local connections = {}
local links = {}
local server_ports = {}

function durvex.init()
  connections = {}
  links = {}
  server_ports = {}
end

---------------------------------------------------------------------------
-- Number fields, read as the client reads them.

-- A decimal number: an optional '-' first, digits, ended by a blank or the
-- end of the text. "-" alone is 0; a number beyond 32 bits is refused.
local function parse_decimal(text)
  if text == "" then return nil end
  local sign, digits, rest = text:match("^(%-?)(%d*)(.*)$")
  if rest ~= "" and not rest:match("^[ \t]") then return nil end
  local value = tonumber(digits) or 0
  if value >= 2 ^ 31 then return nil end
  if sign == "-" then value = -value end
  return value
end

-- At most 8 upper-case hexadecimal digits; an empty text is 0.
local function parse_hex(text)
  local digits = text:sub(1, 8)
  if digits:find("[^0-9A-F]") then return nil end
  if digits == "" then return 0 end
  return tonumber(digits, 16)
end

local function truncate_quarter(bits)
  if bits >= 0 then return math.floor(bits / 4) end
  return -math.floor(-bits / 4)
end

-- One sample's value as a two's-complement number of `bits` bits.
local function sample_value(raw, bits)
  if bits <= 0 then return 0 end
  if bits >= 32 then bits = 32 end
  local value = raw % 2 ^ bits
  if value >= 2 ^ (bits - 1) then value = value - 2 ^ bits end
  return value
end

-- The low 16 bits of the sum of the block's samples, or nil and why the
-- client would refuse the data.
local function block_checksum(data, count, bits)
  local width = truncate_quarter(bits)
  if #data ~= count * width then
    return nil, string.format("%d hex digits for %d samples of %d digits", #data, count, width)
  end
  -- Digits after the eighth of a wide sample carry no weight.
  local read = math.min(width, 8)
  local sum = 0
  for j = 0, count - 1 do
    local raw = parse_hex(data:sub(j * width + 1, j * width + read))
    if not raw then
      return nil, string.format("sample %d is not upper-case hexadecimal: %s", j, data:sub(j * width + 1, (j + 1) * width))
    end
    sum = (sum + sample_value(raw, bits)) % 65536
  end
  return math.floor(sum)
end

---------------------------------------------------------------------------
-- Reply lines.

-- The CR LF separated lines of a payload, each with its offset in it; the
-- empty text after a final CR LF is no line.
local function split_lines(payload)
  local lines = {}
  local at = 1
  while at <= #payload do
    local cr = payload:find("\r\n", at, true)
    local stop = cr or #payload + 1
    lines[#lines + 1] = { at = at - 1, text = payload:sub(at, stop - 1) }
    if not cr then break end
    at = cr + 2
  end
  return lines
end

-- Lines shorter than three characters are skipped by the client wherever
-- they stand.
local function counts(line)
  return #line.text >= 3
end

local function is_continuation(line)
  return line.text:sub(1, 1) == ">"
end

local function first_counted(lines)
  for _, line in ipairs(lines) do
    if counts(line) then return line end
  end
end

local function find_block_header(lines)
  for i, line in ipairs(lines) do
    if not is_continuation(line) and line.text:sub(1, 6):upper() == "BLOCK=" then return i end
  end
end

-- The first and last of the sample lines after the block header: the
-- continuation lines up to the first ordinary line; nil when none.
local function sample_lines(lines, header)
  if not header then return nil end
  local first, last
  for i = header + 1, #lines do
    local line = lines[i]
    if counts(line) and not is_continuation(line) then break end
    if is_continuation(line) then
      first = first or i
      last = i
    end
  end
  return first, last
end

-- The samples of the continuation lines right after the header, without
-- their '>' and blanks; nil when an ordinary line comes first.
local function block_data(lines, header)
  local parts = {}
  for i = header + 1, #lines do
    local line = lines[i]
    if counts(line) then
      if not is_continuation(line) then break end
      parts[#parts + 1] = line.text:sub(2)
    end
  end
  if #parts == 0 then return nil end
  return (table.concat(parts):gsub("[\r\n \t]", ""))
end

---------------------------------------------------------------------------
-- Tree.

-- "a:b:c" split at the colons; nil unless it has `count` parts.
local function colon_parts(text, count)
  local parts = {}
  for part in (text .. ":"):gmatch("([^:]*):") do parts[#parts + 1] = part end
  if #parts ~= count then return nil end
  return parts
end

-- INFO=, BLOCKS=, TIME= and WAVE= lines, each value a field of its own.
local TAGGED = {
  ["INFO="] = { label = "Waveform description", fields = { "info_interval", "info_count", "info_scale",
    "info_offset", "info_bits", "info_trigger" } },
  ["BLOCKS="] = { label = "Blocks", fields = { "info_blocks" } },
  ["TIME="] = { label = "Event time", fields = { "event_year", "event_month", "event_day", "event_hour",
    "event_minute", "event_second", "event_fraction" } },
  ["WAVE="] = { label = "Waveform reference", fields = { "event_waveform", "event_sample" } },
}

local function add_tagged(tree, range_at, line)
  local tag = line.text:match("^(%u+=)")
  local kind = tag and TAGGED[tag]
  if not kind then return false end
  local parts = colon_parts(line.text:sub(#tag + 1), #kind.fields)
  local numbers = {}
  for i, part in ipairs(parts or {}) do numbers[i] = tonumber(part) end
  if not parts or #numbers ~= #kind.fields then return false end
  local item = tree:add(hf.line, range_at(line.at, #line.text), line.text)
  local at = line.at + #tag
  for i, name in ipairs(kind.fields) do
    item:add(hf[name], range_at(at, #parts[i]), numbers[i])
    at = at + #parts[i] + 1
  end
  item:append_text(" (" .. kind.label .. ")")
  return true
end

local function add_block(tree, range_at, lines, header)
  local line = lines[header]
  local count_text, bits_text, sum_text = line.text:sub(7):match("^([^:]*):([^:]*):(.*)$")
  local count = count_text and #count_text <= 50 and parse_decimal(count_text)
  local bits = bits_text and #bits_text <= 50 and parse_decimal(bits_text)
  local checksum = sum_text and parse_hex(sum_text)
  local header_range = range_at(line.at, #line.text)
  if not (count and bits and checksum) then
    tree:add_proto_expert_info(ei.header, "Malformed BLOCK= header: " .. line.text)
    return
  end
  local at = line.at + 6
  local block = tree:add(header_range, string.format("Block: %d samples of %d bits", count, bits))
  block:add(hf.block_count, range_at(at, #count_text), count)
  block:add(hf.block_bits, range_at(at + #count_text + 1, #bits_text), bits)
  block:add(hf.block_checksum, range_at(at + #count_text + #bits_text + 2, #sum_text), checksum)

  local data = block_data(lines, header)
  local computed, why
  if data then
    computed, why = block_checksum(data, count, bits)
  else
    why = "no sample lines right after the header"
  end
  if not computed then
    block:add_proto_expert_info(ei.samples, "Sample data does not fit the block header: " .. why)
    return
  end
  local ok = computed == checksum
  block:add(hf.block_computed, computed):set_generated()
  block:add(hf.block_ok, ok):set_generated()
  block:append_text(string.format(", checksum 0x%04X [%s]", checksum, ok and "correct" or "incorrect"))
  if not ok then
    block:add_proto_expert_info(ei.checksum,
      string.format("Block checksum 0x%04X does not match the samples (0x%04X)", checksum, computed))
  end
end

-- Adds status, keyword, lines and block; returns the status, the keyword and
-- the first line.
local function add_reply_text(tree, range_at, payload)
  local lines = split_lines(payload)
  local upper = payload:upper()
  local status, status_at, keyword, keyword_at, refusal = nil, 0
  if upper:sub(1, 5) == "ERROR" then
    status, refusal = "ERROR", payload:sub(6)
  elseif upper:sub(1, 7) == "WARNING" then
    status, refusal = "WARNING", payload:sub(8)
  else
    local first = first_counted(lines)
    if first and first.text:sub(1, 2):upper() == "OK" then
      local blanks, word = first.text:sub(3):match("^([ \t]*)([^ \t]*)")
      status, status_at = "OK", first.at
      keyword, keyword_at = word ~= "" and word or nil, first.at + 2 + #blanks
    end
  end
  if status then
    tree:add(hf.status, range_at(status_at, #status), status)
  else
    tree:add_proto_expert_info(ei.no_status)
  end
  if keyword then
    tree:add(hf.keyword, range_at(keyword_at, #keyword), keyword)
  end
  if refusal then
    -- the first line of the server's text
    tree:add_proto_expert_info(ei.refused, "Server answered " .. status .. ": " .. refusal:match("^[ \t]*([^\r\n]*)"))
  end
  local header = status == "OK" and find_block_header(lines)
  local first_sample, last_sample = sample_lines(lines, header)
  local samples
  for i, line in ipairs(lines) do
    if i == first_sample then
      -- One item for the block's sample lines, which hold them.
      local stop = lines[last_sample]
      samples = tree:add(hf.block_lines, range_at(line.at, stop.at + #stop.text - line.at), last_sample - i + 1)
    end
    if samples and i <= last_sample then
      samples:add(hf.line, range_at(line.at, #line.text), line.text)
    elseif not (status == "OK" and add_tagged(tree, range_at, line)) then
      tree:add(hf.line, range_at(line.at, #line.text), line.text)
    end
  end
  if header then add_block(tree, range_at, lines, header) end
  return status, keyword, lines[1] and lines[1].text or ""
end

-- What the reply to a command holds, by the command's words: one of the
-- tags on its OK line, and a line beginning with each of `lines`.
local EXPECTED = {
  { command = "^GET STATUS$", ok_line = { "SCRIPT=", "DO=" } },
  { command = "^GET DEVICES$", ok_line = { "COUNT=" } },
  { command = "^GET LOG", ok_line = { "COUNT=" } },
  { command = "^DEV %S+ GET EVENT", ok_line = { "EVENT=" } },
  { command = "^DEV %S+ GET WAVEINFO", ok_line = { "WAVEINFO=" }, lines = { "INFO=", "BLOCKS=" } },
  { command = "^DEV %S+ GET WAVEBLOCK", ok_line = { "WAVEBLOCK=" }, lines = { "BLOCK=" } },
}

-- The tags an OK reply to `command` lacks, as a text; nil when it has them.
local function missing_tags(command, payload)
  local words = command:upper():gsub("[ \t]+", " "):gsub("^ ", ""):gsub(" $", "")
  local lines = split_lines(payload:upper())
  local ok_line = first_counted(lines)
  for _, expected in ipairs(EXPECTED) do
    if words:find(expected.command) then
      local missing = {}
      local found = false
      for _, tag in ipairs(expected.ok_line) do
        found = found or (ok_line and ok_line.text:find(tag, 1, true) ~= nil)
      end
      if not found then missing[#missing + 1] = table.concat(expected.ok_line, " or ") end
      for _, tag in ipairs(expected.lines or {}) do
        local has = false
        for _, line in ipairs(lines) do has = has or line.text:sub(1, #tag) == tag end
        if not has then missing[#missing + 1] = tag end
      end
      if #missing > 0 then return table.concat(missing, ", ") end
      return nil
    end
  end
end

---------------------------------------------------------------------------
-- Matching replies to commands.

local function stream_key(pinfo)
  local streams = { f_tcp_stream() }
  local key = streams[#streams] and tostring(streams[#streams].value)
  if not key then
    local a = tostring(pinfo.src) .. ":" .. pinfo.src_port
    local b = tostring(pinfo.dst) .. ":" .. pinfo.dst_port
    key = a < b and a .. " " .. b or b .. " " .. a
  end
  return key
end

local function connection_of(pinfo)
  local key = stream_key(pinfo)
  local connection = connections[key]
  if not connection then
    connection = { first = 1, last = 0, waiting = {} }
    connections[key] = connection
  end
  return connection
end

local function frame_time()
  local times = { f_frame_time() }
  return times[#times] and times[#times].value
end

local function note_command(pinfo, key, text)
  if pinfo.visited then return links[key] end
  local connection = connection_of(pinfo)
  local command = { frame = pinfo.number, time = frame_time(), text = text }
  connection.last = connection.last + 1
  connection.waiting[connection.last] = command
  links[key] = command
  return command
end

-- The command this reply answers, or false.
local function note_reply(pinfo, key)
  if pinfo.visited then return links[key] end
  local connection = connection_of(pinfo)
  local command = connection.waiting[connection.first]
  if command then
    connection.waiting[connection.first] = nil
    connection.first = connection.first + 1
    command.reply = pinfo.number
  end
  links[key] = command or false
  return command or false
end

local function first_word(text)
  return (text:match("^[ \t]*([^ \t]*)") or ""):upper()
end

---------------------------------------------------------------------------
-- Frames.

local function dissect_command(tree, pinfo, key, range_at, payload)
  tree:add(hf.type, TYPE_COMMAND):set_generated()
  tree:add(hf.command, range_at(0, #payload), payload)
  local command = note_command(pinfo, key, payload)
  if command and command.reply then
    tree:add(hf.response_in, command.reply):set_generated()
  end
  tree:append_text(", Command: " .. payload)
  return "Command: " .. payload
end

local function dissect_reply(tree, pinfo, key, range_at, payload)
  tree:add(hf.type, TYPE_REPLY):set_generated()
  local status, keyword, first = add_reply_text(tree, range_at, payload)
  local command = note_reply(pinfo, key)
  if command then
    tree:add(hf.response_to, command.frame):set_generated()
    local now = frame_time()
    if now and command.time then
      tree:add(hf.time, now - command.time):set_generated()
    end
    if keyword and keyword:upper() ~= first_word(command.text) then
      tree:add_proto_expert_info(ei.other_keyword,
        "Reply keyword " .. keyword .. " does not match the command " .. command.text)
    elseif status == "OK" then
      local missing = missing_tags(command.text, payload)
      if missing then
        tree:add_proto_expert_info(ei.tags_missing, "Reply to " .. command.text .. " lacks " .. missing)
      end
    end
  elseif command == false then
    tree:add_proto_expert_info(ei.no_command)
  end
  tree:append_text(", Reply: " .. first)
  return "Reply: " .. first
end

-- Is the packet going from the server to the client? The port through
-- which the dissector was reached is the server's; when neither port is
-- (a dissector called by hand), the text tells.
local function from_server(pinfo, payload)
  local port = pinfo.match_uint
  if port == pinfo.src_port and port ~= pinfo.dst_port then return true end
  if port == pinfo.dst_port and port ~= pinfo.src_port then return false end
  local server = server_ports[stream_key(pinfo)]
  if server then return pinfo.src_port == server end
  local upper = payload:upper()
  return upper:sub(1, 2) == "OK" or upper:sub(1, 5) == "ERROR" or upper:sub(1, 7) == "WARNING"
end

-- One frame: STX at `start`, ETX at `stop` (offsets in tvb).
local function dissect_frame(tvb, pinfo, root, start, stop, payload)
  local tree = root:add(durvex, tvb(start, stop - start + 1))
  local function range_at(at, length)
    return tvb(start + 1 + at, length)
  end
  local inner = payload:find("\2", 1, true)
  if inner then
    tree:add_proto_expert_info(ei.stx_inside, "STX inside a frame, at byte " .. inner)
  end
  local key = pinfo.number .. ":" .. start
  if from_server(pinfo, payload) then
    return dissect_reply(tree, pinfo, key, range_at, payload)
  end
  return dissect_command(tree, pinfo, key, range_at, payload)
end

local function add_outside(tvb, root, start, length)
  local item = root:add(durvex, tvb(start, length))
  item:append_text(string.format(", %d bytes outside a frame", length))
  item:add_proto_expert_info(ei.outside, string.format("%d bytes outside a frame", length))
end

function durvex.dissector(tvb, pinfo, root)
  local bytes = tvb:raw()
  local infos = {}
  local at = 1
  while at <= #bytes do
    local stx = bytes:find("\2", at, true)
    local junk_stop = (stx or #bytes + 1) - 1
    if junk_stop >= at then
      add_outside(tvb, root, at - 1, junk_stop - at + 1)
      infos[#infos + 1] = string.format("%d bytes outside a frame", junk_stop - at + 1)
    end
    if not stx then break end
    local etx = bytes:find("\3", stx + 1, true)
    if not etx then
      if pinfo.can_desegment > 0 then
        pinfo.desegment_offset = stx - 1
        pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      else
        root:add(durvex, tvb(stx - 1)):append_text(", start of a frame (TCP reassembly is off)")
        infos[#infos + 1] = "Frame start"
      end
      break
    end
    infos[#infos + 1] = dissect_frame(tvb, pinfo, root, stx - 1, etx - 1, bytes:sub(stx + 1, etx - 1))
    at = etx + 1
  end
  if #infos > 0 then
    pinfo.cols.protocol = "DURVEX"
    pinfo.cols.info = table.concat(infos, ", ")
  end
  return #bytes
end

local tcp_ports = DissectorTable.get("tcp.port")
tcp_ports:add(DEFAULT_PORT, durvex)
tcp_ports:add_for_decode_as(durvex)

-- Any other port: a segment that begins a frame with a command word, or
-- with a reply's status, makes its connection DURVEX from then on.
local COMMAND_WORDS = { GET = true, RESET = true, EXIT = true, DO = true, FILE = true, SCRIPT = true, DEV = true }
local REPLY_WORDS = { OK = true, ERROR = true, WARNING = true }

local function heuristic(tvb, pinfo, root)
  if tvb:len() < 3 or tvb(0, 1):uint() ~= 2 then return false end
  local word = tvb:raw(1, math.min(tvb:len() - 1, 9)):match("^(%u+)[ \t\3]")
  if not word or not (COMMAND_WORDS[word] or REPLY_WORDS[word]) then return false end
  server_ports[stream_key(pinfo)] = REPLY_WORDS[word] and pinfo.src_port or pinfo.dst_port
  pinfo.conversation = durvex
  durvex.dissector(tvb, pinfo, root)
  return true
end
durvex:register_heuristic("tcp", heuristic)
