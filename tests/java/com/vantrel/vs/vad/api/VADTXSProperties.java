package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADTXSProperties {
  public String abstrct;
  private int length;

  public VADTXSProperties(int length, String abstrct) {
    this.length = length;
    this.abstrct = abstrct;
  }

  public int length() {
    return length;
  }
}
