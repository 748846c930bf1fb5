// The system actions of VERBS: the key of each in the system action table
// ("SYSACT.TBe"), its name (which is also its entry in libverbs.so), how
// many arguments it takes, what they are and what its results mean. The
// sample installation's action definitions are made from this table
// (appwrite.h) and the action reference docs/actions.md is generated from
// it (actref); test_sysact checks both against the module.
#pragma once

#include <cstdint>
#include <string_view>

namespace sysact {

struct Action {
  const char* key;  // "/<n>": the system keys run from /01 without a gap
  const char* name;
  int16_t required;  // fewest arguments
  int16_t most;      // most arguments
  const char* group;
  const char* parameters;
  const char* results;  // "<result> <meaning>; ..."
};

// Results every telephony action shares: 14 the caller hung up, 15 an
// action error (the action logged why).
inline constexpr Action kActions[] = {
    // The sample's demonstration and the key menu use the first eleven.
    {"/01", "Wait_for_Call", 0, 2, "Tones and calls",
     "optional: rings before the answer (1); minutes to wait (0 or none: for ever)",
     "0 a call came (its numbers in `ANI_DNIS_data`); 1 the wait ran out; 2 asked to stop softly; "
     "15 error"},
    {"/02", "Play_Module", 1, 3, "Prompts and segments",
     "voice logic module; optional: \"Y\" keys do not cut it short; spoken-reply vocabulary (0 "
     "none, n vocabulary n, -1 vocabulary 1 ending words only)",
     "0 played (also a module that cannot be read, with a message); 1 a key cut it short; 3 and 6 "
     "a spoken reply (in `last_voice_resp`); 14 hang-up; 15 error"},
    {"/03", "Get_Tone_String", 0, 4, "Tones and calls",
     "optional: fewest digits (1); most digits (8); end keys (\"#\"); escape keys (none)",
     "0 enough digits (in `last_dtmf_data`, the end key in `dtmf_term_char`); 1 fewer than the "
     "fewest; 2 more than the most; 3 ended by an escape key (`dtmf_escape_char`); 12 and 13 "
     "time-out; 14 hang-up; 15 error"},
    {"/04", "Add_Record", 4, 4, "User databases",
     "server (1 to 16 characters); database file (1 to 12); key (1 to 49); data",
     "0 added; 1 the key is there already; 2 argument fault or error"},
    {"/05", "Get_Record", 4, 4, "User databases",
     "server (2 to 15 characters); database file (2 to 12); key (1 to 49); variable that receives "
     "the data (its name)",
     "0 read; 1 no such record; 2 argument fault or error; 3 another session holds the record's "
     "lock"},
    {"/06", "Delete_Voice", 3, 3, "Prompts and segments",
     "server (1 to 16 characters); voice database (1 to 12); segment key (1 to 15)",
     "0 deleted, or not there; 1 no such server or database; 15 argument fault or error"},
    {"/07", "Record_Voice", 4, 4, "Prompts and segments",
     "server; voice database; segment key (as `Delete_Voice`); longest recording in seconds "
     "(`recording_format` chooses the format)",
     "0 recorded (its length in `recording_time`); 1 the recording timed out; 2 the segment "
     "exists: nothing recorded; 3 no such server or database, or the server answered 15; 4 the "
     "server answered 23; 14 hang-up; 15 argument fault or error"},
    {"/08", "Play_Voice", 3, 4, "Prompts and segments",
     "server; voice database; segment key (as `Delete_Voice`); optional: spoken-reply vocabulary "
     "(as `Play_Module`)",
     "0 played; 1 a key ended it; 2 no such server, database or segment; 3 and 6 a spoken reply "
     "(in `last_voice_resp`); 4 the server answered 20; 5 no recogniser; 9 the server answered "
     "26; 14 hang-up; 15 argument fault or error"},
    {"/09", "Hang_up_Phone", 0, 1, "Tones and calls",
     "optional: \"Y\" leaves the line off hook after the hang-up", "0 done; 15 error"},
    {"/10", "Concatenate", 3, 3, "Variables and strings",
     "variable that receives the result (its name); a; b",
     "0 done; 1 argument fault, or the result was cut to 4096 characters (stored all the same)"},
    {"/11", "Get_a_Tone", 0, 0, "Tones and calls", "none",
     "0 to 9 the digit (also in `last_dtmf_tone`); 10 \"*\"; 11 \"#\"; 12 and 13 time-out (10 s "
     "unless a prompt's module set another); 14 hang-up; 15 error"},

    {"/12", "Play_Text", 3, 3, "Prompts and segments",
     "server; text database; segment key (as `Delete_Voice`)",
     "0 played; 1 a key ended it; 2 no recogniser; 3 argument fault, or no such server, database "
     "or segment; 9 the server answered 26; 14 hang-up; 15 error"},
    {"/13", "Play_Text_String", 1, 1, "Prompts and segments", "the text to speak",
     "0 spoken (also an empty text, not spoken); 1 a key ended it; 9 the server answered 26; 14 "
     "hang-up; 15 argument fault or error"},
    {"/14", "Put_Tone_String", 1, 1, "Tones and calls", "the keys to send",
     "0 sent; 14 hang-up; 15 error"},
    {"/15", "Clear_Tones", 0, 0, "Tones and calls", "none",
     "0 the keys the caller pressed ahead are dropped; 14 hang-up; 15 error"},
    {"/16", "Place_a_Call", 1, 1, "Tones and calls", "the number to dial",
     "0 connected; 1 to 6 and 8 the call did not connect (busy, no answer, ...); 7 the "
     "application is stopping; 14 hang-up; 15 error"},
    {"/17", "Pause", 0, 1, "Tones and calls", "optional: seconds", "0"},
    {"/18", "Comment", 0, 4, "Application flow", "ignored", "0"},
    {"/19", "Link_to_Appl", 1, 2, "Application flow",
     "application (1 to 5 characters); optional: the step to start at",
     "none: the run goes on in the linked application (its name in `linked_from_appl` there); "
     "15 error"},
    {"/20", "Return_from_Appl", 0, 1, "Application flow",
     "optional: the result 0 to 14 to give the linking step",
     "none: the run goes back to the linking application, whose step takes the given result "
     "(else 0)"},
    {"/21", "Get_Next_Record", 4, 4, "User databases",
     "server (2 to 15 characters); database file (2 to 12); variable holding the key to start "
     "after, which receives the key found (its name); variable that receives the data (its name)",
     "0 read; 1 no further record; 2 argument fault or error; 3 another session holds the "
     "record's lock"},
    {"/22", "Update_Record", 4, 4, "User databases",
     "server (1 to 16 characters); database file (1 to 12); key (1 to 49); data",
     "0 replaced; 1 no such record; 2 argument fault or error; 3 another session holds the "
     "record's lock"},
    {"/23", "Delete_Record", 3, 3, "User databases",
     "server (1 to 16 characters); database file (1 to 12); key (1 to 49)",
     "0 deleted; 1 no such record; 2 argument fault or error; 3 another session holds the "
     "record's lock"},
    {"/24", "Close_Database", 2, 2, "User databases",
     "server (2 to 16 characters); database file (2 to 12)",
     "0 closed; 1 a lock is held; 2 argument fault or error"},
    {"/25", "Create_Variable", 1, 2, "Variables and strings",
     "name; optional: \"L\" local (else global)", "0 created; 1 not created; 15 no name"},
    {"/26", "Delete_Variable", 1, 2, "Variables and strings",
     "name; optional: \"G\" global (else local)", "0 deleted; 1 not deleted; 15 no name"},
    {"/27", "Set_Variable", 1, 2, "Variables and strings", "name; optional: value (the empty text)",
     "0 set; 1 not set; 15 no name"},
    {"/28", "Compare_Numbers", 2, 2, "Variables and strings", "a; b (whole decimal numbers)",
     "0 a < b; 1 a = b; 2 a > b; 3 argument fault"},
    {"/29", "Compare_Chars", 2, 3, "Variables and strings",
     "a; b; optional: \"Y\" compares with regard to case",
     "0 a before b; 1 equal; 2 a after b; 3 argument fault"},
    {"/30", "Calculate", 4, 4, "Variables and strings",
     "variable that receives the result (its name); a; operator (+ - * / %); b",
     "0 done; 1 argument fault, division by zero or a result out of range"},
    {"/31", "Get_Substring", 4, 4, "Variables and strings",
     "variable that receives the result (its name); text; start (from 1); length",
     "0 done; 1 argument fault"},
    {"/32", "Get_Length", 2, 2, "Variables and strings",
     "variable that receives the length (its name); text", "0 done; 1 argument fault"},
    {"/33", "Search_String", 4, 4, "Variables and strings",
     "variable that receives the position (its name); text; pattern; start (from 1); "
     "`case_sensitive` chooses the comparison",
     "0 found; 1 not found; 2 argument fault"},
    {"/34", "Log_a_Message", 1, 2, "Variables and strings",
     "message key (up to 8 characters); optional: insert",
     "0 logged; 1 not logged or argument fault"},
    {"/35", "Wait_for_Event", 2, 2, "Events and alerts",
     "event words (\"TONE\", \"RECO\", \"OUTEND\"); time-out in milliseconds",
     "0 the time ran out; 1 a key; 2 a recognition or end-of-output event; 9 argument fault; 14 "
     "hang-up; 15 error"},
    {"/36", "Send_Alert", 2, 2, "Events and alerts",
     "alert identifier (1 to 8 characters); alert text",
     "0 raised; 1 the alert library answered 8; 2 argument fault or failure"},
    {"/37", "Receive_TDD", 3, 4, "Text telephones",
     "variable that receives the text (its name); seconds to wait (10); most characters; "
     "optional: end characters",
     "0 text received; 1 and 3 the wait or the line ended it; 2 ended by an end character; 4 "
     "argument fault or no memory; 14 hang-up; 15 error"},
    {"/38", "Send_TDD", 3, 3, "Text telephones",
     "server; text database; segment key (as `Delete_Voice`)",
     "0 sent; 1 the server answered 1 or 5; 2 argument fault, or no such server, database or "
     "segment; 14 hang-up; 15 error"},
    {"/39", "Send_TDD_String", 1, 1, "Text telephones", "the text",
     "0 sent; 1 the server answered 1; 2 no text; 14 hang-up; 15 error"},
    {"/40", "Get_Voice_Resp", 3, 4, "Spoken input",
     "fewest words (1); most words (8); vocabulary (above 0); optional: escape words",
     "0 enough words (in `last_voice_resp`); 1 fewer than the fewest; 2 more than the most; 3 "
     "ended by a termination word, or no recogniser; 4 the listening failed; 5 ended by an escape "
     "word; 12 and 13 time-out; 14 hang-up; 15 error"},
    {"/41", "Get_Voice_Cont", 3, 4, "Spoken input",
     "fewest words; most words (1 to 23); vocabulary; optional: \"N\" no tone before listening",
     "0 at least one candidate (`last_cont_resp1`, `last_cont_resp2`); 1 no candidate; 2 "
     "argument fault; 3 no recogniser; 4 the server answered 3; 12 and 13 time-out; 14 hang-up; "
     "15 error"},
    {"/42", "VR_Get_String", 4, 4, "Spoken input",
     "the dialog's four settings (see docs/application.md, spoken dialogs)",
     "0 collected and confirmed (in `last_voice_resp`); 1 fewer words than the fewest; 2 more "
     "than the most; 3 ended by a word that is not a digit (`resp_term_char`); 4 the caller asked "
     "to start again; 5 no recogniser; 6 argument fault; 12 gave up, the prompt may be repeated; "
     "13 gave up, no repetitions left; 14 hang-up or no answer at all; 15 error"},
    {"/43", "VR_Get_Yes_No", 1, 1, "Spoken input", "the yes/no vocabulary",
     "0 yes; 1 no; 2 another word; 3 the dialog gave up; 4 argument fault; 5 no recogniser; 12 "
     "no answer in time; 13 no answer, no repetitions left; 14 hang-up; 15 error"},
    {"/44", "Call_Extend_Cfg", 0, 0, "Call extension", "none",
     "0 the configuration is in the `e_` variables; 1 the server answered 48; 2 not available; "
     "15 error"},
    {"/45", "Call_Extend_Init", 1, 3, "Call extension",
     "number; optional: \"TRANSFER\", \"REFERRAL\" or \"EITHER\" (the default); connection types "
     "(\"ANSWER\", \"FAX\", \"OPERATOR\", joined by & + or a blank)",
     "0 connected (`ext_connect_type`); 1 to 11 the extension did not connect (busy, no answer, "
     "...); 13 time-out; 14 hang-up; 15 argument fault or error"},
    {"/46", "Call_Extend_Tran", 0, 0, "Call extension", "none",
     "0 transferred; 1 and 2 the server refused; 13 time-out; 14 hang-up; 15 error"},
    {"/47", "Call_Extend_Ref", 0, 0, "Call extension", "none",
     "0 referred; 1 and 2 the server refused; 13 time-out; 14 hang-up; 15 error"},
    {"/48", "Call_Agent_Rel", 0, 0, "Call extension", "none",
     "0 released; 1 and 2 the server refused; 14 hang-up; 15 error"},
    {"/49", "Call_Transfer", 1, 3, "Call extension",
     "number; optional: screening (\"NONE\", \"FULL\" the default, \"DIALED\", \"RINGING\"); "
     "connection types (as `Call_Extend_Init`)",
     "0 transferred; 1 to 11 the extension did not connect; 12 asked to stop softly; 13 "
     "time-out; 14 hang-up; 15 argument fault or error"},
    {"/50", "Call_Referral", 1, 2, "Call extension",
     "number; optional: connection types (as `Call_Extend_Init`)",
     "0 referred; 1 to 11 the extension did not connect or was refused; 13 time-out; 14 hang-up; "
     "15 argument fault or error"},
    {"/51", "Set_Timeout", 1, 1, "Call extension", "the prompt time-out in seconds",
     "0 set (also in `timeout_value`); 1 missing, negative or not a number"},
    {"/52", "Wait_for_Hang", 0, 0, "Call extension", "none",
     "0 the other party hung up; 1 the server answered 3; 13 time-out; 14 hang-up; 15 error"},
    {"/53", "Branch", 1, 3, "Branch and resources",
     "value (its first character counts); optional: \"Y\" compares with regard to case; mapping "
     "text",
     "0 to 15 the edge the value selects; 12 no match; 13 argument fault"},
    {"/54", "Assign_Resource", 1, 2, "Branch and resources",
     "resource name; optional: requirements",
     "0 attached; 1 not available; 2 failure, or a name that is not known; 3 argument fault"},
    {"/55", "Free_Resource", 1, 1, "Branch and resources", "resource name",
     "0 detached; 1 not available; 2 failure or argument fault"},
    {"/56", "Connect_Screen", 2, 2, "Host screens",
     "host session group (1 to 17 characters); variable that receives the handle (its name)",
     "0 connected; 1 argument fault, group not known, or time-out; 2 no session or server; 15 "
     "error"},
    {"/57", "Wait_Scr_Update", 1, 4, "Host screens",
     "text to wait for; seconds to wait; start row; start column",
     "0 found; 1 not found in time; 2 and 3 the host session failed; 15 error"},
    {"/58", "Search_Screen", 1, 3, "Host screens", "text to look for; start row; start column",
     "0 found; 1 not found; 2 and 3 the host session failed; 15 error"},
    {"/59", "Send_Keys_to_Scr", 1, 4, "Host screens",
     "keys; optional: row and column (both or neither); seconds to wait for the keys (1 to 300)",
     "0 sent; 1, 2, 3 and 5 the host refused or failed; 15 error"},
    {"/60", "Get_Screen_Data", 3, 4, "Host screens",
     "row; column; variable that receives the text (its name); optional: length (1 to 3564)",
     "0 read; 1, 2 and 3 the host refused or failed; 15 error"},
    {"/61", "Disconnect_Scr", 0, 0, "Host screens", "none",
     "0 disconnected; 1 and 2 the host session failed; 15 error"},
    {"/62", "Switch_Screen", 1, 1, "Host screens", "host session handle",
     "0 selected; 1 argument fault or not known; 2 failure; 15 error"},
    {"/63", "Refresh_OIA", 0, 0, "Host screens", "none",
     "0 the operator information variables are set; 1 a variable was not stored; 2 failure; 15 "
     "error"},
    {"/64", "Get_ADSI", 2, 4, "ADSI phones",
     "variable that receives the text (its name); time-out in seconds; most characters; "
     "optional: end characters",
     "0 the time-out ended the input; 1 the most characters came; 2 an end character came "
     "(`ADSI_term_char`); 3 a tone pair that is no character; 4 argument fault; 14 hang-up; 15 "
     "error"},
    {"/65", "Send_ADSI", 3, 3, "ADSI phones",
     "script; function (empty: the main one); mode \"V\" voice or \"D\" data",
     "0 sent; 1 to 3 the phone refused, or no ADSI component; 4 script or function not found, or "
     "argument fault; 14 hang-up; 15 error"},
    {"/66", "Fax_Add_Cover", 1, 3, "Fax",
     "cover lines (1 to 99); optional: first cover file; last cover file",
     "0 added; 1 argument fault; 2 a cover file name is refused; 3 a label or value variable is "
     "missing; 15 error"},
    {"/67", "Fax_Add_File", 1, 2, "Fax",
     "file name; optional: new page \"YES\" (default) or \"NO\"",
     "0 added; 1 argument fault; 2 the server answered 37; 15 error"},
    {"/68", "Fax_Add_Text", 1, 2, "Fax", "text; optional: new page \"YES\" (default) or \"NO\"",
     "0 added; 1 argument fault; 2 bad page word; 3 the server answered 37; 15 error"},
    {"/69", "Fax_Remove", 1, 1, "Fax", "\"COVER\", \"BODY\" or \"BOTH\"",
     "0 removed; 1 argument fault; 2 nothing to remove; 15 error"},
    {"/70", "Fax_Send", 0, 1, "Fax", "optional: header \"NO\", \"CONFIG\" (default) or \"YES\"",
     "0 sent; 1 argument fault or the server refused; 2 to 7 the fax was not sent (see "
     "docs/application.md); 14 hang-up; 15 error"},
    {"/71", "KQ_Assign", 1, 4, "Speech engine",
     "engine; optional: \"Y\" echo cancellation; context profile; options (RECO, UTTER, CALL, "
     "WAIT, IMMED)",
     "0 assigned; 1 assigned already; 2 the engine refused; 3 no echo canceller; 4 and 5 the "
     "profile failed; 9 argument fault or busy; 10 error"},
    {"/72", "KQ_Define", 3, 4, "Speech engine",
     "context name; context type; context data; optional: parameters",
     "0 defined; 8 the engine failed (`KQ_Error_Reason`); 9 busy; 10 error"},
    {"/73", "KQ_Reco_Config", 0, 2, "Speech engine",
     "optional: recognition parameters; connection parameters",
     "0 set; 8 the engine failed (`KQ_Error_Reason`); 9 busy; 10 error"},
    {"/74", "KQ_Free", 0, 0, "Speech engine", "none", "0 freed; 10 error"},
    {"/75", "KQ_Load", 1, 1, "Speech engine", "context profile",
     "0 loaded; 1 and 2 the profile failed; 8 the engine failed; 9 argument fault or busy; 10 "
     "error"},
    {"/76", "KQ_Load_Direct", 2, 3, "Speech engine",
     "context name; recognition data; optional: parameters",
     "0 loaded; 1 and 2 the context failed; 8 the engine failed; 9 argument fault or busy; 10 "
     "error"},
    {"/77", "KQ_Unload", 1, 1, "Speech engine", "context name",
     "0 unloaded; 7 not loaded; 8 the engine failed; 9 argument fault or busy; 10 error"},
    {"/78", "KQ_Recognize", 4, 4, "Speech engine",
     "contexts; response prefix; option; longest time in seconds",
     "0 recognised (in the prefix's variables); 1 nothing recognised; 2, 3, 4 and 6 the "
     "recognition ended otherwise; 5 the caller was not heard; 7 and 8 the session failed; 10 "
     "error"},
    {"/79", "KQ_Reco_Begin", 1, 4, "Speech engine",
     "contexts; optional: result flags; options; recognition parameters",
     "0 started; 1 hang-up; 5 the caller was not heard; 7 and 8 the session failed; 9 busy; 10 "
     "error"},
    {"/80", "KQ_Get_Result", 1, 2, "Speech engine",
     "response prefix; optional: longest wait in milliseconds",
     "0 a result (in the prefix's variables); 1 none yet; 3 to 7 the recognition ended "
     "otherwise; 8 the engine failed; 10 error"},
    {"/81", "KQ_Next_Match", 1, 1, "Speech engine", "response prefix",
     "0 the next match (in the prefix's variables); 1 no further match; 2 and 5 the result "
     "ended; 8 the session failed; 10 error"},
    {"/82", "KQ_Reco_End", 0, 0, "Speech engine", "none",
     "0 ended; 5 nothing to end; 8 the session failed; 10 error"},
    {"/83", "KQ_TTS_Assign", 1, 2, "Speech engine",
     "engine; optional: options (UTTER, CALL, WAIT, IMMED)",
     "0 assigned; 1 assigned already; 2 the engine refused; 9 argument fault or busy; 10 error"},
    {"/84", "KQ_TTS_Free", 0, 0, "Speech engine", "none", "0 freed; 10 error"},
    {"/85", "KQ_TTS_Speak", 1, 3, "Speech engine",
     "text; optional: \"Y\" keys do not cut it short; speech attributes",
     "0 spoken; 1 and 2 a key or a spoken reply cut it short; 8 the engine failed; 9 busy; 10 "
     "error; 14 hang-up"},
    {"/86", "KQ_TTS_File", 1, 3, "Speech engine",
     "file; optional: \"Y\" keys do not cut it short; speech attributes",
     "0 spoken; 1 and 2 a key or a spoken reply cut it short; 3 no such file; 8 the engine "
     "failed; 9 busy; 10 error; 14 hang-up"},
    {"/87", "KQ_TTS_Config", 1, 1, "Speech engine", "speech attributes",
     "0 set; 8 the engine failed; 9 busy; 10 error"},
    {"/88", "KQ_NLU_Assign", 1, 1, "Speech engine", "engine",
     "0 assigned; 1 assigned already; 2 the engine refused; 9 argument fault or busy; 10 error"},
    {"/89", "KQ_NLU_Free", 0, 0, "Speech engine", "none", "0 freed; 10 error"},
    {"/90", "KQ_NLU_Command", 3, 3, "Speech engine",
     "completed action; results; response prefix (1 to 8 characters)",
     "0 done (in the prefix's variables); 10 error"},
    {"/91", "KQ_NLU_GetValue", 3, 3, "Speech engine",
     "understanding text; value name; variable that receives the value (its name)",
     "0 found; 1 not there; 10 error"},
    {"/92", "KQ_NLU_SetValue", 4, 4, "Speech engine",
     "understanding text; value name; value; variable that receives the new text (its name)",
     "0 set; 10 error"},
    {"/93", "Start_Clock", 1, 1, "Statistics", "clock 1 to 8", "0 started; 15 argument fault"},
    {"/94", "Stop_Clock", 2, 2, "Statistics",
     "clock 1 to 8; variable that receives the seconds (its name)", "0 stopped; 15 argument fault"},
    {"/95", "Add_Stat_Item", 1, 1, "Statistics", "variable (its name)",
     "0 added or there already; 1 all 32 places are used"},
    {"/96", "Remove_Stat_Item", 1, 1, "Statistics", "variable (its name)",
     "0 removed, or not there"},
    {"/97", "Log_Statistics", 0, 0, "Statistics", "none (`stat_server` names the server)",
     "0 sent and accepted; 1 not sent or refused"},
    {"/98", "Play_Mod_Begin", 1, 4, "Asynchronous play",
     "voice logic module; optional: repeats \"<count>:<from piece>\"; \"N\" a key ends the play; "
     "spoken-reply vocabulary",
     "0 started (`async_active` \"play_module\"), or nothing to play; 1 the server did not start "
     "it; 2 not available; 14 hang-up; 15 error"},
    {"/99", "Play_Mod_Status", 0, 0, "Asynchronous play", "none",
     "0 still playing; 1 a key stopped it; 2 a spoken reply stopped it; 3 the server answered "
     "20; 4 a termination word stopped it; 5 not available; 6 over; 14 hang-up; 15 error"},
    {"/100", "Play_Mod_End", 0, 2, "Asynchronous play",
     "optional: end mode \"1\" or \"2\" (1); seconds to wait (0: no limit)",
     "0 over; 1 a key stopped it; 2 and 4 a spoken reply; 3 the server answered 20; 5 not "
     "available; 12 the wait ran out; 14 hang-up; 15 error"},
};

// The action of that name, or null.
inline const Action* find(std::string_view name) {
  for (const Action& a : kActions)
    if (name == a.name) return &a;
  return nullptr;
}

}  // namespace sysact
