/* VERBS: the action module of the system actions (libverbs.so). The
 * executors link it for vmsmcsta and bind its actions by name through the
 * action tables; the program's directory comes first in the module
 * look-up, so both reach the one loaded copy and its per-process state.
 * Every action is an ACTION_FN (actions.h), exported by its plain name. */
#ifndef VS_VERBS_H
#define VS_VERBS_H

#include <stdint.h>

#include "actions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Closes the call's statistics variables: the termination type ("C" the
 * caller hung up, "A" the application did), the duration and the step. */
int16_t vmsmcsta(const char* termination);

int16_t Wait_for_Call(int16_t count, const char* types, char** args);

/* Prompts and segments. */
int16_t Play_Module(int16_t count, const char* types, char** args);
int16_t Play_Text(int16_t count, const char* types, char** args);
int16_t Play_Voice(int16_t count, const char* types, char** args);
int16_t Record_Voice(int16_t count, const char* types, char** args);
int16_t Delete_Voice(int16_t count, const char* types, char** args);
int16_t Play_Text_String(int16_t count, const char* types, char** args);

/* Tones, calls and application flow. */
int16_t Get_a_Tone(int16_t count, const char* types, char** args);
int16_t Get_Tone_String(int16_t count, const char* types, char** args);
int16_t Put_Tone_String(int16_t count, const char* types, char** args);
int16_t Clear_Tones(int16_t count, const char* types, char** args);
int16_t Place_a_Call(int16_t count, const char* types, char** args);
int16_t Hang_up_Phone(int16_t count, const char* types, char** args);
int16_t Pause(int16_t count, const char* types, char** args);
int16_t Comment(int16_t count, const char* types, char** args);
int16_t Link_to_Appl(int16_t count, const char* types, char** args);
int16_t Return_from_Appl(int16_t count, const char* types, char** args);

/* User databases. */
int16_t Get_Record(int16_t count, const char* types, char** args);
int16_t Get_Next_Record(int16_t count, const char* types, char** args);
int16_t Add_Record(int16_t count, const char* types, char** args);
int16_t Update_Record(int16_t count, const char* types, char** args);
int16_t Delete_Record(int16_t count, const char* types, char** args);
int16_t Close_Database(int16_t count, const char* types, char** args);

/* Variables, comparisons, arithmetic and strings. */
int16_t Create_Variable(int16_t count, const char* types, char** args);
int16_t Delete_Variable(int16_t count, const char* types, char** args);
int16_t Set_Variable(int16_t count, const char* types, char** args);
int16_t Compare_Numbers(int16_t count, const char* types, char** args);
int16_t Compare_Chars(int16_t count, const char* types, char** args);
int16_t Calculate(int16_t count, const char* types, char** args);
int16_t Concatenate(int16_t count, const char* types, char** args);
int16_t Get_Substring(int16_t count, const char* types, char** args);
int16_t Get_Length(int16_t count, const char* types, char** args);
int16_t Search_String(int16_t count, const char* types, char** args);
int16_t Log_a_Message(int16_t count, const char* types, char** args);

/* Event waits and alerts. */
int16_t Wait_for_Event(int16_t count, const char* types, char** args);
int16_t Send_Alert(int16_t count, const char* types, char** args);

/* Text telephones. */
int16_t Receive_TDD(int16_t count, const char* types, char** args);
int16_t Send_TDD(int16_t count, const char* types, char** args);
int16_t Send_TDD_String(int16_t count, const char* types, char** args);

/* Spoken input through the Telephony Server's recogniser, and the spoken
 * prompting dialogs (vrdialog.h holds their engine). */
int16_t Get_Voice_Resp(int16_t count, const char* types, char** args);
int16_t Get_Voice_Cont(int16_t count, const char* types, char** args);
int16_t VR_Get_String(int16_t count, const char* types, char** args);
int16_t VR_Get_Yes_No(int16_t count, const char* types, char** args);

/* Call extension. */
int16_t Call_Extend_Cfg(int16_t count, const char* types, char** args);
int16_t Call_Extend_Init(int16_t count, const char* types, char** args);
int16_t Call_Extend_Tran(int16_t count, const char* types, char** args);
int16_t Call_Extend_Ref(int16_t count, const char* types, char** args);
int16_t Call_Agent_Rel(int16_t count, const char* types, char** args);
int16_t Call_Transfer(int16_t count, const char* types, char** args);
int16_t Call_Referral(int16_t count, const char* types, char** args);
int16_t Set_Timeout(int16_t count, const char* types, char** args);
int16_t Wait_for_Hang(int16_t count, const char* types, char** args);

/* Branch and resources. */
int16_t Branch(int16_t count, const char* types, char** args);
int16_t Assign_Resource(int16_t count, const char* types, char** args);
int16_t Free_Resource(int16_t count, const char* types, char** args);

/* Host screens. */
int16_t Connect_Screen(int16_t count, const char* types, char** args);
int16_t Wait_Scr_Update(int16_t count, const char* types, char** args);
int16_t Search_Screen(int16_t count, const char* types, char** args);
int16_t Send_Keys_to_Scr(int16_t count, const char* types, char** args);
int16_t Get_Screen_Data(int16_t count, const char* types, char** args);
int16_t Disconnect_Scr(int16_t count, const char* types, char** args);
int16_t Switch_Screen(int16_t count, const char* types, char** args);
int16_t Refresh_OIA(int16_t count, const char* types, char** args);

/* ADSI phones. */
int16_t Get_ADSI(int16_t count, const char* types, char** args);
int16_t Send_ADSI(int16_t count, const char* types, char** args);

/* Fax. */
int16_t Fax_Add_Cover(int16_t count, const char* types, char** args);
int16_t Fax_Add_File(int16_t count, const char* types, char** args);
int16_t Fax_Add_Text(int16_t count, const char* types, char** args);
int16_t Fax_Remove(int16_t count, const char* types, char** args);
int16_t Fax_Send(int16_t count, const char* types, char** args);

/* The speech engine through the speech client API: one speech session per
 * process for the recognition, text-to-speech and understanding
 * connections. */
int16_t KQ_Assign(int16_t count, const char* types, char** args);
int16_t KQ_Define(int16_t count, const char* types, char** args);
int16_t KQ_Reco_Config(int16_t count, const char* types, char** args);
int16_t KQ_Free(int16_t count, const char* types, char** args);
int16_t KQ_Load(int16_t count, const char* types, char** args);
int16_t KQ_Load_Direct(int16_t count, const char* types, char** args);
int16_t KQ_Unload(int16_t count, const char* types, char** args);
int16_t KQ_Recognize(int16_t count, const char* types, char** args);
int16_t KQ_Reco_Begin(int16_t count, const char* types, char** args);
int16_t KQ_Get_Result(int16_t count, const char* types, char** args);
int16_t KQ_Next_Match(int16_t count, const char* types, char** args);
int16_t KQ_Reco_End(int16_t count, const char* types, char** args);
int16_t KQ_TTS_Assign(int16_t count, const char* types, char** args);
int16_t KQ_TTS_Free(int16_t count, const char* types, char** args);
int16_t KQ_TTS_Speak(int16_t count, const char* types, char** args);
int16_t KQ_TTS_File(int16_t count, const char* types, char** args);
int16_t KQ_TTS_Config(int16_t count, const char* types, char** args);
int16_t KQ_NLU_Assign(int16_t count, const char* types, char** args);
int16_t KQ_NLU_Free(int16_t count, const char* types, char** args);
int16_t KQ_NLU_Command(int16_t count, const char* types, char** args);
int16_t KQ_NLU_GetValue(int16_t count, const char* types, char** args);
int16_t KQ_NLU_SetValue(int16_t count, const char* types, char** args);

/* Clocks, statistic items and the statistics record. */
int16_t Start_Clock(int16_t count, const char* types, char** args);
int16_t Stop_Clock(int16_t count, const char* types, char** args);
int16_t Add_Stat_Item(int16_t count, const char* types, char** args);
int16_t Remove_Stat_Item(int16_t count, const char* types, char** args);
int16_t Log_Statistics(int16_t count, const char* types, char** args);

/* Asynchronous play. */
int16_t Play_Mod_Begin(int16_t count, const char* types, char** args);
int16_t Play_Mod_Status(int16_t count, const char* types, char** args);
int16_t Play_Mod_End(int16_t count, const char* types, char** args);

/* Tests: the record-size cache's look-ups that asked the file (GetStats). */
int32_t verbs_test_cache_misses(void);
void verbs_test_clear_cache(void);
/* Tests: the space of the statistics text, fixed part included (0: the
 * real 4067). */
void verbs_test_stat_space(int32_t space);
/* Tests: the elements of the play list, its end marker counted. */
int32_t verbs_test_play_list_size(void);

/* The wait of Wait_for_Call's arguments in seconds: 0 for ever. */
int32_t verbs_wait_seconds(int16_t count, const char* types, char** args);
/* 1 while the call statistics are open. */
int32_t verbs_call_stats_on(void);

#ifdef __cplusplus
}
#endif

#endif
