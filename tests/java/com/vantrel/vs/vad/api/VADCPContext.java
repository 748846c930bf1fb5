package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADCPContext {
  public String name;
  public String filename;
  public int init_silence;
  public int cut_silence;
  public int min_silence;
  public int min_speech;
  public int record;

  public VADCPContext(String name, String filename, int init_silence, int cut_silence, int min_silence, int min_speech, int record) {
    this.name = name;
    this.filename = filename;
    this.init_silence = init_silence;
    this.cut_silence = cut_silence;
    this.min_silence = min_silence;
    this.min_speech = min_speech;
    this.record = record;
  }
}
