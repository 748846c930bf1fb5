package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADCPContext2 {
  public String name;
  public String filename;
  public int init_silence;
  public int cut_silence;
  public int min_silence;
  public int min_speech;
  public int record;
  public int initial_timeout;
  public int complete_timeout;
  public int incomplete_timeout;
  public int language_model;
  public int reject_threshold;
  public int quest_threshold;

  public VADCPContext2(String name, String filename, int init_silence, int cut_silence, int min_silence, int min_speech, int record, int initial_timeout, int complete_timeout, int incomplete_timeout, int language_model, int reject_threshold, int quest_threshold) {
    this.name = name;
    this.filename = filename;
    this.init_silence = init_silence;
    this.cut_silence = cut_silence;
    this.min_silence = min_silence;
    this.min_speech = min_speech;
    this.record = record;
    this.initial_timeout = initial_timeout;
    this.complete_timeout = complete_timeout;
    this.incomplete_timeout = incomplete_timeout;
    this.language_model = language_model;
    this.reject_threshold = reject_threshold;
    this.quest_threshold = quest_threshold;
  }
}
