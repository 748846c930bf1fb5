package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADSEGProperties {
  public String text;
  public int sample_rate;
  public int encoding;
  public int sample_size;
  private int time;

  public VADSEGProperties(String text, int sample_rate, int encoding, int sample_size, int time) {
    this.text = text;
    this.sample_rate = sample_rate;
    this.encoding = encoding;
    this.sample_size = sample_size;
    this.time = time;
  }

  public int time() {
    return time;
  }
}
