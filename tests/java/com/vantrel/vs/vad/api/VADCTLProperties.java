package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADCTLProperties {
  private int voiceLine;
  private String voiceLanguage;
  private String initialAppl;

  public VADCTLProperties(int voiceLine, String voiceLanguage, String initialAppl) {
    this.voiceLine = voiceLine;
    this.voiceLanguage = voiceLanguage;
    this.initialAppl = initialAppl;
  }
}
