package com.vantrel.vs.vad.api;

/** Value class of the natives (test stand-in). */
public class VADDateTime {
  private int year;
  private int month;
  private int day;
  private int hours;
  private int minutes;
  private int seconds;

  public VADDateTime(int year, int month, int day, int hours, int minutes, int seconds) {
    this.year = year;
    this.month = month;
    this.day = day;
    this.hours = hours;
    this.minutes = minutes;
    this.seconds = seconds;
  }

  @Override
  public String toString() {
    return year + "-" + month + "-" + day + " " + hours + ":" + minutes + ":" + seconds;
  }
}
