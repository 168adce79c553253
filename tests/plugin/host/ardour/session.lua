-- Drives Ardour (ardour7-lua, headless, "None (Dummy)" backend) for the Ardour check (run_check.py).
--   make   DIR NAME RATE SECONDS RENDER STATE [RAMP [PROFILES]]  a session with one stereo track and DROVENMARK
--          on it, saved as the snapshots "defaults", "lows" (every parameter at 0) and "highs" (at 1), then,
--          after recording SECONDS of silence, "state" (STATE settings), NAME (RENDER settings), "ramp" (RAMP)
--          and "profiles" (RENDER settings with the ramp PROFILES instead of RAMP)
--   reopen DIR SNAPSHOT RATE                           opens a snapshot in this new process, saves "reopened"
--   gui    DIR NAME RATE                               a session with two stereo tracks "In" and "In 2" and
--                                                      DROVENMARK on each, saved as NAME (for the GUI check,
--                                                      gui_check.py)
-- RENDER and STATE are comma-separated "index=normalised value" lists, RAMP and PROFILES are
-- "index:from:to:start:end" (values normalised, times in samples). Every fact is printed as one line
-- "key<TAB>field<TAB>..." for run_check.py to compare; an "error" line or a non-zero exit means the step failed.
io.stdout:setvbuf("no")

local function emit(...)
    print(table.concat({...}, "\t"))
end

local function fail(message)
    emit("error", message)
    os.exit(1)
end

local function start_engine(rate)
    local backend = AudioEngine:set_backend("None (Dummy)", "", "")
    if backend == nil then fail("no \"None (Dummy)\" audio backend") end
    backend:set_device_name("Silence")
    backend:set_sample_rate(rate)
    backend:set_buffer_size(1024)
end

local function parse_settings(text)
    local settings = {}
    for index, value in string.gmatch(text, "(%d+)=([%d%.]+)") do
        settings[#settings + 1] = {tonumber(index), tonumber(value)}
    end
    return settings
end

local function plugin_processor(track)
    local proc = track:nth_plugin(0)
    if proc:isnil() then fail("no plug-in on the track") end
    return proc
end

local function apply(proc, settings)
    for _, s in ipairs(settings) do
        if not ARDOUR.LuaAPI.set_processor_param(proc, s[1], s[2]) then
            fail("cannot set parameter " .. s[1])
        end
    end
    -- Let a few process cycles carry the changes to the plug-in before its state is read.
    ARDOUR.LuaAPI.usleep(200000)
end

local function print_values(proc)
    local plugin = proc:to_insert():plugin(0)
    for i = 0, plugin:parameter_count() - 1 do
        emit("value", i, string.format("%.9g", ARDOUR.LuaAPI.get_processor_param(proc, i, true)))
    end
end

local function print_descriptors(proc)
    local insert = proc:to_insert()
    local plugin = insert:plugin(0)
    emit("plugin", plugin:name(), plugin:maker(), plugin:parameter_count())
    for i = 0, plugin:parameter_count() - 1 do
        local _, _, d = ARDOUR.LuaAPI.plugin_automation(proc, i)
        emit("parameter", i, plugin:parameter_label(i), tostring(plugin:parameter_is_control(i)),
             tostring(plugin:parameter_is_input(i)), string.format("%.9g", d.lower),
             string.format("%.9g", d.upper), string.format("%.9g", d.normal), tostring(d.toggled),
             string.format("%.9g", d.smallstep))
    end
    emit("latency", insert:signal_latency())
end

-- Records a few seconds of the Dummy backend's silence, so that the track has a region whose files run_check.py
-- then overwrites with the test input.
local function record(track, seconds)
    track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
    Session:maybe_enable_record(false)
    Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep(math.floor(seconds * 1000000))
    Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
    ARDOUR.LuaAPI.usleep(300000)
    Session:disable_record(false, false)
    track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
end

-- A linear ramp of one parameter in Play mode, held at its ends before and after.
local function add_ramp(proc, text)
    local index, from, to, first, last = string.match(text, "(%d+):([%d%.]+):([%d%.]+):(%d+):(%d+)")
    if index == nil then fail("bad ramp " .. text) end
    local list, control_list = ARDOUR.LuaAPI.plugin_automation(proc, tonumber(index))
    if list:isnil() then fail("parameter " .. index .. " has no automation list") end
    control_list:add(Temporal.timepos_t(tonumber(first)), tonumber(from), false, false)
    control_list:add(Temporal.timepos_t(tonumber(last)), tonumber(to), false, false)
    local control = proc:to_automatable():automation_control(
        Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, tonumber(index)), false)
    control:set_automation_state(ARDOUR.AutoState.Play)
    emit("ramp", index, list:size())
    return control
end

local function save(snapshot)
    if Session:save_state(snapshot, false, false, false, false, false) ~= 0 then
        fail("cannot save snapshot \"" .. snapshot .. "\"")
    end
end

-- A new stereo track NAME, last in the session, with DROVENMARK first on it; returns both.
local function add_track_with_plugin(name)
    local track = Session:new_audio_track(2, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                          ARDOUR.TrackMode.Normal, true):front()
    local proc = ARDOUR.LuaAPI.new_plugin(Session, "DROVENMARK", ARDOUR.PluginType.VST3, "")
    if proc:isnil() then fail("Ardour does not find the VST3 plug-in \"DROVENMARK\"") end
    if not track:add_processor_by_index(proc, 0, nil, true) then fail("cannot insert the plug-in") end
    return track, proc
end

-- A new session NAME in DIR at RATE with one stereo track "In" and DROVENMARK first on it; returns both.
local function create_with_plugin(dir, name, rate)
    start_engine(rate)
    if create_session(dir, name, rate) == nil then fail("cannot create the session in " .. dir) end
    return add_track_with_plugin("In")
end

local command = arg[1]
if command == "make" then
    local dir, name, rate, seconds = arg[2], arg[3], tonumber(arg[4]), tonumber(arg[5])
    local track, proc = create_with_plugin(dir, name, rate)
    ARDOUR.LuaAPI.usleep(200000)
    print_descriptors(proc)
    save("defaults")
    local all = {}
    for i = 0, 13 do all[#all + 1] = {i, 0.0} end
    apply(proc, all)
    save("lows")
    for i = 0, 13 do all[i + 1][2] = 1.0 end
    apply(proc, all)
    save("highs")
    record(track, seconds)
    apply(proc, parse_settings(arg[7]))
    print_values(proc)
    save("state")
    apply(proc, parse_settings(arg[6]))
    save("")
    if arg[8] ~= nil and arg[8] ~= "" then
        local control = add_ramp(proc, arg[8])
        save("ramp")
        control:set_automation_state(ARDOUR.AutoState.Off)
        apply(proc, parse_settings(arg[6]))
    end
    if arg[9] ~= nil and arg[9] ~= "" then
        add_ramp(proc, arg[9])
        save("profiles")
    end
    close_session()
elseif command == "reopen" then
    local dir, name, rate = arg[2], arg[3], tonumber(arg[4])
    start_engine(rate)
    if load_session(dir, name) == nil then fail("cannot open snapshot " .. name .. " in " .. dir) end
    local track = Session:route_by_name("In")
    if track:isnil() then fail("no track \"In\" in the session") end
    local proc = plugin_processor(track)
    ARDOUR.LuaAPI.usleep(200000)
    print_values(proc)
    emit("latency", proc:to_insert():signal_latency())
    save("reopened")
    close_session()
elseif command == "gui" then
    create_with_plugin(arg[2], arg[3], tonumber(arg[4]))
    add_track_with_plugin("In 2")
    save("")
    close_session()
else
    fail("usage: session.lua make|reopen|gui ...")
end
